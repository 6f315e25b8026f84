// kestrodb: installs a Kestro database, fills it with demo data and shows what
// a database folder holds.
//
//   kestrodb install <folder>              new database in the folder
//   kestrodb demo <folder> <count> [seed]  demo people, lookups and requests
//                                          (count at most MaxDemoRequests)
//   kestrodb info <folder>                 tables with their row counts
//
// Exit code 0 on success, 1 on any error or a wrong command line (the message
// goes to stderr). The demo fill tells its progress on stderr, so stdout holds
// only the results.
#include "data/DemoData.h"
#include "data/KestroSchema.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

void PrintUsage() {
  std::cerr << "Usage:\n"
               "  kestrodb install <folder>\n"
               "  kestrodb demo <folder> <count> [seed]   (count: 0 to "
            << MaxDemoRequests << " requests)\n"
               "  kestrodb info <folder>\n";
}

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole non-negative decimal number of at most 18 digits, or false.
bool ParseCount(const std::string& text, int64_t& value) {
  if (!IsDigits(text) || text.size() > 18) return false;
  value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return true;
}

int RunInstall(const std::string& folder) {
  InstallDatabase(folder);
  std::cout << "Installed a new database at level " << CurrentDatabaseLevel << " in " << folder << "\n";
  return 0;
}

int RunDemo(const std::string& folder, int64_t count, uint64_t seed) {
  if (!DatabaseExists(folder))
    throw ESchemaError("The folder " + folder + " holds no database; run \"kestrodb install " + folder +
                       "\" first");
  auto start = std::chrono::steady_clock::now();
  TSession session("Demo");
  TDatabase& database = OpenKestroDatabase(session, "Demo", folder);
  // A line each time another twentieth is done, and at the end.
  int64_t told = 0;
  auto progress = [&](int64_t done, int64_t total) {
    if (total == 0 || (done < total && done * 20 / total == told * 20 / total)) return;
    told = done;
    std::fprintf(stderr, "kestrodb demo: %lld of %lld requests written (%lld%%)\n", (long long)done,
                 (long long)total, (long long)(done * 100 / total));
  };
  TDemoDataCounts counts = FillDemoData(database, count, seed, progress);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("Demo data written in %.1f s: %lld requests, %lld people, %lld lookup values, %lld notes, "
              "%lld relation rows, %lld change records\n",
              seconds, (long long)counts.Requests, (long long)counts.People, (long long)counts.LookupRows,
              (long long)counts.Notes, (long long)counts.Relations, (long long)counts.Changes);
  return 0;
}

int RunInfo(const std::string& folder) {
  TDatabaseInfo info = ReadDatabaseInfo(folder);
  std::cout << "Database: " << info.FileName << "\n";
  if (info.DatabaseLevel >= 0)
    std::cout << "Database level: " << info.DatabaseLevel << "\n";
  else
    std::cout << "Database level: not recorded (" << SystemSettingsFileName << " missing or without "
              << DatabaseLevelKey << ")\n";
  size_t width = 5;
  for (const auto& table : info.Tables) width = std::max(width, table.TableName.size());
  std::printf("%-*s %12s\n", int(width), "Table", "Rows");
  for (const auto& table : info.Tables)
    std::printf("%-*s %12lld\n", int(width), table.TableName.c_str(), (long long)table.RowCount);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "install" && argc == 3) return RunInstall(argv[2]);
    if (command == "info" && argc == 3) return RunInfo(argv[2]);
    if (command == "demo" && (argc == 4 || argc == 5)) {
      int64_t count = 0, seed = 1;
      if (!ParseCount(argv[3], count)) {
        if (IsDigits(argv[3]))
          count = MaxDemoRequests + 1;   // too long for a number: above the maximum in any case
        else {
          std::cerr << "kestrodb: the request count must be a whole number, not \"" << argv[3] << "\"\n";
          return 1;
        }
      }
      if (count > MaxDemoRequests) {
        std::cerr << "kestrodb: the request count " << argv[3] << " is above the maximum of " << MaxDemoRequests
                  << " demo requests\n";
        return 1;
      }
      if (argc == 5 && !ParseCount(argv[4], seed)) {
        std::cerr << "kestrodb: the seed must be a whole number, not \"" << argv[4] << "\"\n";
        return 1;
      }
      return RunDemo(argv[2], count, uint64_t(seed));
    }
  } catch (const std::exception& e) {
    std::cerr << "kestrodb " << command << ": " << e.what() << "\n";
    return 1;
  }
  PrintUsage();
  return 1;
}
