// Programs the web tests start: a child process with its own environment
// whose stdout the test may read, and the web host on a free port.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// A child started from an argument list (no shell). Its stdout is a pipe the
// test reads line by line (or /dev/null), its stderr is inherited. The
// destructor sends SIGTERM and reaps the child.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts the program with the given arguments (argv[0] is the program) and
  // the extra "NAME=value" environment entries; throws when it cannot start.
  void Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
             bool readOutput = true);
  // The next line of stdout without its line end; false when none came
  // within the timeout or the output ended.
  bool ReadLine(std::string& line, int timeoutMs);
  // Sends the signal (0: none, only waits) and waits for the exit (at most
  // timeoutMs, then SIGKILL). The exit code, or 128 + the signal that ended
  // it.
  int Stop(int signal, int timeoutMs = 15000);
  bool Running() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FOutput = -1;
  std::string FPending;
};

// The host program kestrowebhost on 127.0.0.1 and a free port, serving the
// extension library at the mount path and the static folder beside it.
class TWebHostProcess {
 public:
  // Starts the host and waits (at most timeoutMs) for its "Listening:" line;
  // throws when it does not come. Options adds to the command line.
  TWebHostProcess(const std::string& extensionPath, const std::string& staticFolder,
                  const std::vector<std::string>& environment = {}, const std::string& mount = "/kestro/bin",
                  int timeoutMs = 20000, const std::vector<std::string>& options = {});
  // SIGTERM, then reaps the host.
  ~TWebHostProcess() = default;

  // "http://127.0.0.1:<port>" without a trailing slash.
  const std::string& Origin() const { return FOrigin; }
  // The extension's address as the host printed it, ending in "/".
  const std::string& BaseUrl() const { return FBaseUrl; }
  // Stops the host with the signal; its exit code.
  int Stop(int signal);

 private:
  TChildProcess FProcess;
  std::string FBaseUrl;
  std::string FOrigin;
};

// The path of the host program of this build.
std::string WebHostProgram();
// A TCP port of 127.0.0.1 that was free a moment ago.
int FreeLocalPort();
