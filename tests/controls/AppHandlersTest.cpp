// The application's error handler: guarded actions report their errors, a
// silent abort is not reported.
#include "controls/AppHandlers.h"

#include "engine/Types.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

TEST(AppHandlers, GuardedActionsReportErrorsButNotSilentAborts) {
  std::vector<std::string> reported;
  TAppErrorHandler previous = SetAppErrorHandler([&](const std::string& message) { reported.push_back(message); });
  EXPECT_TRUE(RunGuarded([] {}));
  EXPECT_FALSE(RunGuarded([] { throw std::runtime_error("disk full"); }));
  EXPECT_FALSE(RunGuarded([] { throw EAbort(); }));
  SetAppErrorHandler(previous);
  EXPECT_EQ(reported, std::vector<std::string>{"disk full"});
}
