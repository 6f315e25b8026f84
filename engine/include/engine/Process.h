// Which run of which program: a process is named by its host, its process id
// and the time it started (ids are reused, start times not). The connection
// registry and the mail outbox tell by it whether the program that holds
// something still runs.
#pragma once

#include <cstdint>
#include <string>

struct TProcessIdentity {
  std::string Host;
  int64_t Pid = 0;
  int64_t Started = 0;   // clock ticks since boot; 0 when unknown
};

// This process (read afresh after a fork: the child is a process of its own).
const TProcessIdentity& ThisProcess();

// Whether the process of this host with that id and start time still runs:
// false when it is gone or its id now names a later process.
bool ProcessRuns(int64_t pid, int64_t started);

// The identity as one text, "host pid started", and back; false when the
// text is not one.
std::string ProcessIdentityText(const TProcessIdentity& identity);
bool ReadProcessIdentity(const std::string& text, TProcessIdentity& identity);

// Whether the identity names a process that may still run: this one, or one
// of another host (only its own signs tell), or a process of this host that
// still runs.
bool ProcessMayRun(const TProcessIdentity& identity);
