// Shared pieces of the utility's tests: the SQLite ODBC driver as a stand-in
// server (a driver list of the test's own, a database file as the server),
// and a settings file that cannot be written (its lock taken by a folder).
#pragma once

#include "MaintFixture.h"
#include "../SqliteOdbc.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Makes every write to the settings file fail: its lock file's place is taken
// by a folder (this works for root too); a lock file an earlier write left
// makes way. Undone by the destructor.
class TBlockedSettingsWrite {
 public:
  explicit TBlockedSettingsWrite(const std::string& settingsFile) : FLock(settingsFile + ".lock") {
    if (!std::filesystem::is_directory(FLock)) std::filesystem::remove(FLock);
    std::filesystem::create_directories(FLock);
  }
  ~TBlockedSettingsWrite() {
    std::error_code error;
    std::filesystem::remove_all(FLock, error);
  }

 private:
  std::string FLock;
};
