// What every bench program shares: the median time of a unit of work, the
// result line "name ours_ms raw_ms ratio", and the process's memory.
#pragma once

#include <stdexcept>
#include <string>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

using TClock = std::chrono::steady_clock;

// Median milliseconds of one run of the work, over enough runs to fill about
// a second (at least 5, at most 500), after one warm-up run.
inline double MedianMs(const std::function<void()>& work) {
  work();
  std::vector<double> times;
  auto start = TClock::now();
  while (times.size() < 5 ||
         (times.size() < 500 && std::chrono::duration<double>(TClock::now() - start).count() < 1.0)) {
    auto t0 = TClock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(TClock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

inline void Report(const char* name, double ours, double raw) {
  std::printf("%-17s %10.3f %10.3f %8.2f\n", name, ours, raw, raw > 0 ? ours / raw : 0.0);
  std::fflush(stdout);
}

// Keeps the reads from being optimised away.
inline volatile std::size_t Sink = 0;

// A bench that reads wrong rows measures nothing: it stops with the reason.
inline void Check(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error(what);
}

// A line of /proc/self/status in MB ("VmHWM:" the peak, "VmRSS:" now).
inline double StatusMB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  return 0;
}
// Starts the peak (VmHWM) again from the memory held now.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
