/*
 * Runs child programs with posix_spawn, reads their stdout line by line through a pipe, and ends
 * them with a signal and a reaping wait. Start, ReadLine and Stop share the child's id, the read
 * end of the pipe and the bytes read but not yet handed out as lines. The web host wrapper builds
 * on them: its constructor starts the host on port 0 and learns the real address from the first
 * line the host prints.
 */
#include "WebHost.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#ifndef KESTRO_APPS_DIR
#error "KESTRO_APPS_DIR names the build's program folder"
#endif

TChildProcess::~TChildProcess() {
  if (FPid > 0) Stop(SIGTERM);
  if (FOutput >= 0) ::close(FOutput);
}

void TChildProcess::Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                          bool readOutput) {
  if (FPid > 0) throw std::logic_error("the process runs already");
  int pipeEnds[2] = {-1, -1};
  // Close-on-exec keeps both ends out of other children; dup2 clears the flag on the child's
  // stdout copy.
  if (readOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> variables(environment);
  // The inherited entries go behind the given ones, so a lookup that takes the first match finds
  // the test's value for a duplicate name.
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  // Pointers are taken only once variables is complete, since its growth could move the strings.
  std::vector<char*> envp;
  for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (readOutput)
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The child starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and takes argv[0] as a path without searching
  // PATH.
  const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent held this write end, the pipe would never report its end after the child
  // exits.
  if (readOutput) ::close(pipeEnds[1]);
  if (failed) {
    if (readOutput) ::close(pipeEnds[0]);
    throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
  }
  FPid = pid;
  FOutput = readOutput ? pipeEnds[0] : -1;
  FPending.clear();
}

bool TChildProcess::ReadLine(std::string& line, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Buffered text is looked at before the deadline, so a complete line already read is returned
    // even with a timeout of 0.
    const auto end = FPending.find('\n');
    if (end != std::string::npos) {
      line = FPending.substr(0, end);
      FPending.erase(0, end + 1);
      return true;
    }
    // A last piece without a line end stays in FPending and is not returned.
    if (FOutput < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{FOutput, POLLIN, 0};
    const int polled = ::poll(&ready, 1, int(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(FOutput, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(FOutput);
      // The next pass finds no descriptor and returns false, as do later calls.
      FOutput = -1;
      continue;
    }
    FPending.append(buffer, size_t(got));
  }
}

int TChildProcess::Stop(int signal, int timeoutMs) {
  // Nothing to reap: never started, or already stopped.
  if (FPid <= 0) return -1;
  if (signal != 0) ::kill(FPid, signal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  pid_t done = 0;
  // The child's end is awaited by polling waitpid: a test never hangs on a
  // child that ignores the signal.
  while ((done = ::waitpid(FPid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, &status, 0);
  }
  // A reaped id may be given to another process, so it must not be signalled again.
  FPid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, SIGTERM (15) gives 143 and SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

TWebHostProcess::TWebHostProcess(const std::string& extensionPath, const std::string& staticFolder,
                                 const std::vector<std::string>& environment, const std::string& mount, int timeoutMs,
                                 const std::vector<std::string>& options) {
  std::vector<std::string> arguments{WebHostProgram(), "--extension", extensionPath, "--static", staticFolder,
                                     "--mount",        mount,         "--address", "127.0.0.1",  "--port",
                                     "0"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  FProcess.Start(arguments, environment);
  const std::string prefix = "Listening: ";
  std::string line;
  if (!FProcess.ReadLine(line, timeoutMs) || line.rfind(prefix, 0) != 0) {
    // SIGKILL avoids the long wait that a host ignoring a gentler signal would cost.
    FProcess.Stop(SIGKILL);
    throw std::runtime_error("the web host did not start (it told \"" + line + "\")");
  }
  FBaseUrl = line.substr(prefix.size());
  const auto path = FBaseUrl.find('/', std::strlen("http://"));
  FOrigin = FBaseUrl.substr(0, path);
}

int TWebHostProcess::Stop(int signal) { return FProcess.Stop(signal); }

std::string WebHostProgram() { return KESTRO_APPS_DIR "/kestrowebhost"; }

int FreeLocalPort() {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then writes the chosen port into address.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(sock);
    throw std::runtime_error("no free port");
  }
  ::close(sock);
  return ntohs(address.sin_port);
}
