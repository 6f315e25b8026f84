#include "engine/Process.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <signal.h>
#include <unistd.h>

namespace {

// When a process started, in clock ticks since boot; 0 when unknown.
int64_t ProcessStart(int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: fields count from its end.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return std::atoll(field.c_str());
  return 0;
}

}   // namespace

const TProcessIdentity& ThisProcess() {
  // Not cached across a fork: the child is a process of its own.
  static thread_local TProcessIdentity identity;
  const int64_t pid = getpid();
  if (identity.Pid != pid) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    identity.Host = host;
    identity.Pid = pid;
    identity.Started = ProcessStart(pid);
  }
  return identity;
}

bool ProcessRuns(int64_t pid, int64_t started) {
  if (pid <= 0) return false;
  if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
  const int64_t now = ProcessStart(pid);
  return now == 0 || started == 0 || now == started;
}

std::string ProcessIdentityText(const TProcessIdentity& identity) {
  return identity.Host + " " + std::to_string(identity.Pid) + " " + std::to_string(identity.Started);
}

bool ReadProcessIdentity(const std::string& text, TProcessIdentity& identity) {
  // The host name holds no blank; the two numbers follow it.
  const size_t second = text.rfind(' ');
  const size_t first = second == std::string::npos || second == 0 ? std::string::npos : text.rfind(' ', second - 1);
  if (first == std::string::npos || first == 0) return false;
  char* end = nullptr;
  const std::string pid = text.substr(first + 1, second - first - 1);
  const std::string started = text.substr(second + 1);
  TProcessIdentity read;
  read.Host = text.substr(0, first);
  read.Pid = std::strtoll(pid.c_str(), &end, 10);
  if (pid.empty() || *end != '\0') return false;
  read.Started = std::strtoll(started.c_str(), &end, 10);
  if (started.empty() || *end != '\0') return false;
  identity = read;
  return true;
}

bool ProcessMayRun(const TProcessIdentity& identity) {
  const TProcessIdentity& self = ThisProcess();
  if (identity.Host != self.Host) return true;
  if (identity.Pid == self.Pid) return identity.Started == self.Started || identity.Started == 0 || self.Started == 0;
  return ProcessRuns(identity.Pid, identity.Started);
}
