// The thread checks: silent on the thread an object belongs to, a stop with the place
// anywhere else (checked builds only).
#include "support/thread_check.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace glimmerton {
namespace {

#if GLIMMERTON_THREAD_CHECKS
TEST(ThreadCheck, StopsOffTheOwningThreadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ThreadAffinity main_thread;
  GLIMMERTON_EXPECT_THREAD(main_thread.current(), "main thread");
  bool elsewhere = true;
  std::thread([&] { elsewhere = main_thread.current(); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_DEATH(std::thread([&] { GLIMMERTON_EXPECT_THREAD(main_thread.current(), "main thread"); }).join(),
               "thread_check_test.cpp:[0-9]+: called off the main thread");
}
#endif

}  // namespace
}  // namespace glimmerton
