// Checks of the thread where code relies on being run: a wrong thread is a fault of this
// program, so a checked build stops at once with the place, rather than racing on.
// Checked in debug builds and in every build with tests (GLIMMERTON_THREAD_CHECKS); a
// shipping build compiles the checks away.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/thread_checks.hpp"

namespace glimmerton {

[[noreturn]] inline void wrong_thread(const char* expected, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: called off the %s\n", file, line, expected);
  std::abort();
}

// The thread that made it; for objects that must stay on one thread.
class ThreadAffinity {
 public:
  bool current() const { return owner_ == std::this_thread::get_id(); }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace glimmerton

// GLIMMERTON_EXPECT_THREAD(on_it, "main thread"): stops a checked build when on_it is false.
#if GLIMMERTON_THREAD_CHECKS || !defined(NDEBUG)
#define GLIMMERTON_EXPECT_THREAD(on_it, expected) \
  ((on_it) ? (void)0 : ::glimmerton::wrong_thread(expected, __FILE__, __LINE__))
#else
#define GLIMMERTON_EXPECT_THREAD(on_it, expected) ((void)0)
#endif
