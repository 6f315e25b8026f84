// KESTRO_ASSERT states an invariant at the point where the code relies on it.
// Builds with KESTRO_CHECKS defined (the normal and the sanitizer build, which
// the tests use) stop the program there, naming the condition and its place,
// so a broken assumption stops at its cause. Release packaging leaves the
// checks out: the condition is then not evaluated.
#pragma once

#ifdef KESTRO_CHECKS

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void KestroAssertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

#define KESTRO_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : KestroAssertFailed(#condition, __FILE__, __LINE__))

#else

#define KESTRO_ASSERT(condition) static_cast<void>(sizeof(!(condition)))

#endif
