// The waits' factor is read when each wait starts, not once per test program:
// a run that began on a quiet machine still stretches the waits that start
// after a load has come.
#include "time_scale.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>

namespace quorvane::testing {
namespace {

using std::chrono::seconds;

TEST(TimeScale, EachWaitReadsTheFactorWhenItStarts) {
  for (const char* least : {"1", "3", "5", "2"}) {
    ::setenv("QUORVANE_TEST_TIME_SCALE", least, 1);
    const int given = std::atoi(least);
    EXPECT_GE(time_scale(), given) << least;
    EXPECT_GE(scaled(seconds(10)), seconds(10 * given)) << least;
    EXPECT_LE(scaled(seconds(10)), seconds(10 * std::max(given, 8))) << least;
  }
  ::unsetenv("QUORVANE_TEST_TIME_SCALE");
}

TEST(TimeScale, TheMachinesFactorStaysBetweenOneAndEight) {
  ::unsetenv("QUORVANE_TEST_TIME_SCALE");
  EXPECT_GE(time_scale(), 1);
  EXPECT_LE(time_scale(), 8);
  EXPECT_GE(load_now(), 0.0);
}

}  // namespace
}  // namespace quorvane::testing
