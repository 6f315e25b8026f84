// The invariant checks are on in every build the tests use.
#include "engine/Checks.h"

#include <gtest/gtest.h>

namespace {

TEST(ChecksTest, ABrokenInvariantStopsTheProgramNamingItsPlace) {
  const int pages = 2;
  EXPECT_DEATH(KESTRO_ASSERT(pages == 3), "test_checks\\.cpp:[0-9]+: invariant broken: pages == 3");
  KESTRO_ASSERT(pages == 2);
}

}   // namespace
