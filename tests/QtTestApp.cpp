// The one application object of the widget tests, made before the first
// test runs (offscreen, as the test command sets the platform): the
// programs' own, so an exception that an event's handler lets through meets
// the exception policy in the tests as it does in the programs.
//
// The per-user settings (window placement, fonts, the welcome and backup
// offers) go to a private folder of this test process, shared with the
// processes it starts, never to the settings of the person running the tests.
#include "controls/AppHandlers.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class QtTestApp : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("KESTRO_TEST_SETTINGS")) {
      std::string folder = (std::filesystem::temp_directory_path() / "kestro-test-settings-XXXXXX").string();
      if (mkdtemp(folder.data())) {
        FSettingsFolder = folder;
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        setenv("KESTRO_TEST_SETTINGS", folder.c_str(), 1);
      }
    }
    static int argc = 1;
    static char name[] = "kestro_test";
    static char* argv[] = {name, nullptr};
    new TKestroApplication(argc, argv);
  }

  void TearDown() override {
    std::error_code ignored;
    if (!FSettingsFolder.empty()) std::filesystem::remove_all(FSettingsFolder, ignored);
  }

 private:
  std::string FSettingsFolder;
};

const auto* const App = ::testing::AddGlobalTestEnvironment(new QtTestApp);

}   // namespace
