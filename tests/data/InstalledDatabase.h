// A newly installed Kestro database in a temporary folder, a settable clock,
// a trace sink that keeps its lines, and child processes for tests of
// several programs on one database.
#pragma once

#include "data/KestroSchema.h"
#include "data/Shutdown.h"
#include "data/VeskTrace.h"
#include "engine/Database.h"

#include "../ChildProcess.h"
#include "DataTestFolder.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

class TInstalledDatabase {
 public:
  TInstalledDatabase() {
    EnsureDataDictionary();
    FServer = FFolder.Sub("server");
    std::filesystem::remove(FServer);
    InstallDatabase(FServer);
  }
  const std::string& Server() const { return FServer; }
  // A database of a session of its own.
  TDatabase& Open(TSession& session, const std::string& alias = "Main") {
    return OpenKestroDatabase(session, alias, FServer);
  }

 private:
  TDataTestFolder FFolder;
  std::string FServer;
};

// The data layer's clock, moved by hand; put back at destruction.
// The day the test clock starts on.
constexpr TDateTime TestClockDay = 46000;

class TTestClock {
 public:
  explicit TTestClock(TDateTime start = TestClockDay + 0.5) : FNow(start) {
    SetShutdownClock([this] { return FNow.load(); });
  }
  ~TTestClock() { SetShutdownClock(nullptr); }
  TDateTime Now() const { return FNow.load(); }
  void Set(TDateTime now) { FNow.store(now); }
  void AddSeconds(double seconds) { FNow.store(FNow.load() + seconds / 86400.0); }

 private:
  std::atomic<TDateTime> FNow;
};

// Keeps the trace lines while it lives.
class TTraceLines : public TTraceSink {
 public:
  TTraceLines() { SetTraceSink(this); }
  ~TTraceLines() override { SetTraceSink(nullptr); }
  void AddTraceLine(const std::string& line) override {
    std::lock_guard<std::mutex> lock(FLock);
    FLines.push_back(line);
  }
  bool TraceClosing() const override { return false; }
  bool Contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& line : FLines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};
