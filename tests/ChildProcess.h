// Tests that run several programs at once: work in a forked child, its exit
// code, and a start line that lets every child go at the same moment.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

// Runs work in a child process that exits with its result (2 on an exception).
inline pid_t SpawnChild(const std::function<int()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    int result = 2;
    try {
      result = work();
    } catch (const std::exception& e) {
      fprintf(stderr, "child %d: %s\n", int(getpid()), e.what());
    }
    _exit(result);
  }
  return pid;
}

// The child's exit code, 128 + the signal when a signal ended it.
inline int ChildExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Children wait at a start line until the parent lets them all go at once.
class TStartLine {
 public:
  TStartLine() {
    if (pipe(FEnds) != 0) throw std::runtime_error("pipe");
  }
  ~TStartLine() {
    if (FEnds[0] >= 0) close(FEnds[0]);
    if (FEnds[1] >= 0) close(FEnds[1]);
  }
  TStartLine(const TStartLine&) = delete;
  TStartLine& operator=(const TStartLine&) = delete;
  // In a child: blocks until the parent calls Go.
  void Wait() {
    close(FEnds[1]);
    FEnds[1] = -1;
    char c;
    (void)!read(FEnds[0], &c, 1);
  }
  // In the parent: every waiting child starts.
  void Go() {
    close(FEnds[1]);
    FEnds[1] = -1;
  }

 private:
  int FEnds[2] = {-1, -1};
};
