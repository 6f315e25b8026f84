// Fixtures of the maintenance operations' tests: a server folder with its
// settings file and an installed database, a reporter that keeps what the
// operations tell it, and the program-wide start-up values put back after
// each test.
#pragma once

#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "engine/Database.h"
#include "maintenance/KestroPaths.h"
#include "maintenance/RunReporter.h"

#include "../ChildProcess.h"
#include "../engine/EngineTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Puts back the start-up globals InitDatabasePaths sets.
class TSavedStartupGlobals {
public:
  TSavedStartupGlobals()
      : FPaths(DatabasePaths), FAppDir(AppDir), FServerDir(ServerDir), FIni(SystemIniFile),
        FDatabaseDir(DatabaseDir), FNetDir(NetworkControlDir), FLevel(DatabaseLevel),
        FMain(MainDatabaseName), FLookups(LookupDatabaseName), FUseSQL(UseSQLDatabase),
        FSettings(SystemSettings) {
    SystemSettings = nullptr;
  }
  ~TSavedStartupGlobals() {
    DatabasePaths = FPaths;
    AppDir = FAppDir;
    ServerDir = FServerDir;
    SystemIniFile = FIni;
    DatabaseDir = FDatabaseDir;
    NetworkControlDir = FNetDir;
    DatabaseLevel = FLevel;
    MainDatabaseName = FMain;
    LookupDatabaseName = FLookups;
    UseSQLDatabase = FUseSQL;
    delete SystemSettings;
    SystemSettings = FSettings;
  }

private:
  TDatabasePaths FPaths;
  std::string FAppDir, FServerDir, FIni, FDatabaseDir, FNetDir;
  int FLevel;
  std::string FMain, FLookups;
  bool FUseSQL;
  TIniMemo* FSettings;
};

// A temporary server folder: "<tmp>/Server" with KestroSys.ini; Install puts
// an installed database into a data folder below it.
class TServerFolder {
public:
  TServerFolder() {
    EnsureDataDictionary();
    FServer = FFolder.Sub("Server");
  }
  const std::string& Root() const { return FFolder.Path(); }
  const std::string& Server() const { return FServer; }
  std::string Path(const std::string& relative) const { return (std::filesystem::path(FServer) / relative).string(); }
  std::string Ini() const { return Path(SystemSettingsFileName); }
  // Writes the settings file's whole text.
  void WriteIni(const std::string& text) const {
    std::ofstream out(Ini(), std::ios::trunc);
    out << text;
  }
  std::string ReadFile(const std::string& file) const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Installs a database into the data folder (relative to the server folder);
  // the install's own settings file in it is removed.
  std::string Install(const std::string& relative = "Database") const {
    const std::string folder = relative == "." ? FServer : Path(relative);
    std::filesystem::remove_all(folder);
    InstallDatabase(folder);
    std::filesystem::remove(std::filesystem::path(folder) / SystemSettingsFileName);
    return folder;
  }

private:
  TEngineTestFolder FFolder;
  std::string FServer;
};

// Keeps every line, question and progress step an operation reports.
class TRecordingReporter : public TRunReporter {
public:
  struct TLine {
    std::string Title, Text;
    TLogKind Kind;
    bool Stamp;
  };
  std::vector<TLine> Lines;
  std::vector<std::string> TableErrors;   // operation word + ": " + text
  int CancelAfterPolls = -1;              // Cancel pressed once this many polls ran
  int Polls = 0;
  bool StopOnTableError = false;          // the answer of AskContinueAfterTableError
  bool AnswerYes = false;
  bool IsUnattended = true;
  std::vector<int> Selected;
  int64_t ProgressMax = -1, ProgressPos = -1;

  void LogMessage(const std::string& title, const std::string& text, TLogKind kind, bool stamp) override {
    Lines.push_back({title, text, kind, stamp});
  }
  void StartProgress(int64_t maximum) override { ProgressMax = maximum; }
  void SetProgress(int64_t position) override { ProgressPos = position; }
  void SelectTable(int index) override { Selected.push_back(index); }
  bool CancelRequested() override {
    ++Polls;
    return CancelAfterPolls >= 0 && Polls > CancelAfterPolls;
  }
  bool AskContinueAfterTableError(const std::string& operation, const std::string& errorText) override {
    TableErrors.push_back(operation + ": " + errorText);
    return StopOnTableError;
  }
  bool AskYesNo(const std::string&, const std::string&) override { return AnswerYes; }
  bool Unattended() const override { return IsUnattended; }

  bool HasText(const std::string& part) const {
    for (const auto& line : Lines)
      if (line.Text.find(part) != std::string::npos || line.Title.find(part) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string text;
    for (const auto& line : Lines) text += line.Title + " | " + line.Text + "\n";
    return text;
  }
};
