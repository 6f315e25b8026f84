// The fixture of the start-up and session tests: a newly installed database
// in a server folder with its shared settings file, a folder for the
// program file (and Kestro.ini), a private user folder, recorded message
// boxes, and a session object started on a command line whose end is
// recorded instead of ending the event loops.
#pragma once

#include "../data/DataTestFolder.h"

#include "client/ClientHost.h"
#include "client/Session.h"
#include "client/Startup.h"
#include "data/Globals.h"
#include "data/IniMemo.h"
#include "data/KestroDB.h"
#include "data/KestroSchema.h"
#include "platform/DialogService.h"
#include "platform/PrivateFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class TStartupFolder {
 public:
  TStartupFolder() {
    EnsureDataDictionary();
    FServer = FFolder.Sub("server");
    Reinstall();
    FBin = FFolder.Sub("bin");
    SetPrivateUserFolder(FFolder.Sub("private"));
  }
  // A new database and settings file in the server folder.
  void Reinstall() {
    std::filesystem::remove_all(FServer);
    InstallDatabase(FServer);
    SetSetting("Settings", "DatabasePath", FServer);
    if (!std::filesystem::exists(FServer + "/Default.pkp")) std::ofstream(FServer + "/Default.pkp") << "[Tabs]\r\n";
  }
  ~TStartupFolder() { SetPrivateUserFolder(""); }
  const std::string& Server() const { return FServer; }
  const std::string& Bin() const { return FBin; }
  std::string Program() const { return FBin + "/kestro"; }
  std::string Sub(const std::string& name) const { return FFolder.Sub(name); }
  std::string Path(const std::string& name) const { return FFolder.File(name); }
  std::string SettingsFile() const { return FServer + "/" + SystemSettingsFileName; }
  void SetSetting(const std::string& section, const std::string& key, const std::string& value) const {
    TIniMemo ini(SettingsFile());
    ini.WriteString(section, key, value);
  }
  static std::string ReadFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string& fileName, const std::string& text) {
    std::ofstream(fileName, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  TDataTestFolder FFolder;
  std::string FServer;
  std::string FBin;
};

class StartupFixture : public ::testing::Test {
 protected:
  TStartupFolder Files;
  TNullDialogService Dialogs;
  std::unique_ptr<TSplashForm> Session;
  std::vector<int> Ends;   // codes given to the session's end

  void SetUp() override { InstallDialogService(&Dialogs); }
  void TearDown() override {
    Session.reset();
    InstallDialogService(nullptr);
    LoginInfo = {};
    ResetStartupGlobals();
  }

  // Creates and starts the session on the arguments (the program file comes
  // first); the exit code it ended with, 0 when it started.
  int Start(std::vector<std::string> arguments, const std::string& program = {}) {
    Session.reset();
    std::vector<std::string> params{program.empty() ? Files.Program() : program};
    params.insert(params.end(), arguments.begin(), arguments.end());
    Session = std::make_unique<TSplashForm>(params);
    Session->SetEndHandler([this](int code) { Ends.push_back(code); });
    try {
      Session->Start();
      return 0;
    } catch (const EProgramHalt& halt) {
      return halt.Code;
    } catch (...) {
      Session->AppException(std::current_exception());
      return Session->Ending() ? Session->ExitCode() : -1;
    }
  }
  // Starts on the installed server folder, without the splash.
  int StartOnServer(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"/P", Files.Server(), "/Hidesplash"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Start(arguments);
  }

  // Captions of the message boxes shown, in order.
  std::vector<std::string> Captions() const {
    std::vector<std::string> result;
    for (const auto& call : Dialogs.Calls()) result.push_back(call.Caption);
    return result;
  }
  std::string Messages() const {
    std::string text;
    for (const auto& call : Dialogs.Calls()) text += call.Caption + ": " + call.Text + "\n";
    return text;
  }
  bool Shown(const std::string& caption) const {
    for (const auto& call : Dialogs.Calls())
      if (call.Caption == caption) return true;
    return false;
  }
};
