// The database a bench program measures, from its arguments [folder] [rows]:
// without a folder one is made in the temporary folder (and removed at the
// end); a folder without a database gets one with `rows` demo requests
// (default 1,000,000) and is kept.
#pragma once

#include "BenchTiming.h"

#include "data/DemoData.h"
#include "data/KestroSchema.h"
#include "engine/DataSet.h"
#include "engine/Database.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// The display texts of the visible fields, as the grid reads a row.
inline size_t ReadShown(TDataSet& dataSet) {
  size_t bytes = 0;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TField& field = dataSet.Fields(i);
    if (field.Visible()) bytes += field.DisplayText().size();
  }
  return bytes;
}

struct TBenchFolder {
  std::string Path;
  bool Temporary = false;   // made here: remove it at the end
  ~TBenchFolder() {
    std::error_code ignored;
    if (Temporary) std::filesystem::remove_all(Path, ignored);
  }
};

// False (the usage printed) for bad arguments.
inline bool PrepareBenchFolder(int argc, char** argv, const char* program, TBenchFolder& bench) {
  namespace fs = std::filesystem;
  int64_t rows = 1000000;
  if (argc > 1) bench.Path = argv[1];
  if (argc > 2) rows = std::atoll(argv[2]);
  if (argc > 3 || rows <= 0) {
    std::fprintf(stderr, "Usage: %s [folder] [rows]\n", program);
    return false;
  }
  if (bench.Path.empty()) {
    std::string pattern = (fs::temp_directory_path() / (std::string("kestro-") + program + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    bench.Path = pattern;
    bench.Temporary = true;
    fs::remove(bench.Path);   // InstallDatabase makes it
  }
  if (!DatabaseExists(bench.Path)) {
    auto t0 = TClock::now();
    InstallDatabase(bench.Path);
    TSession session("Fill");
    TDatabase& db = session.OpenDatabase("Fill", bench.Path);
    FillDemoData(db, rows, 1);
    std::printf("# built %lld demo requests in %.1f s in %s\n", (long long)rows,
                std::chrono::duration<double>(TClock::now() - t0).count(), bench.Path.c_str());
  }
  return true;
}
