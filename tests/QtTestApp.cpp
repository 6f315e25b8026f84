// The one application object of the widget tests, made before the first
// test runs (offscreen, as the test command sets the platform).
#include <QApplication>

#include <gtest/gtest.h>

namespace {

class QtTestApp : public ::testing::Environment {
public:
  void SetUp() override {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "kestro_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
};

const auto* const App = ::testing::AddGlobalTestEnvironment(new QtTestApp);

}  // namespace
