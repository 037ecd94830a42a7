/*
 * Checks that both forms of RunGuarded pass a normal result through, and turn any thrown type,
 * standard or not, into the failure value or false.
 */
#include "util/crash_guard.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

TEST(CrashGuard, AnyExceptionBecomesTheFailure) {
  EXPECT_EQ(RunGuarded(-1, [] { return 5; }), 5);
  EXPECT_EQ(RunGuarded(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(RunGuarded(-1, []() -> int { throw std::runtime_error("broken"); }), -1);
  EXPECT_EQ(RunGuarded(-1, []() -> int { throw 3; }), -1);
  int calls = 0;
  EXPECT_TRUE(RunGuarded([&] { ++calls; }));
  EXPECT_FALSE(RunGuarded([&] {
    ++calls;
    throw std::logic_error("broken");
  }));
  // Both callables ran, including the one that threw.
  EXPECT_EQ(calls, 2);
}
