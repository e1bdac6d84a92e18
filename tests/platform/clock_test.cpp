#include "platform/clock.h"

#include <gtest/gtest.h>

// A namespace of its own, so that the using-directive stays in this file when
// the program compiles as one unit.
namespace clock_test {

using namespace std::chrono;

TEST(RunTime, FormatsHoursMinutesSecondsWithHalvesRoundedUp) {
  const struct {
    nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {milliseconds(400), "0s"},
      {milliseconds(499), "0s"},
      {milliseconds(500), "1s"},
      {milliseconds(44'500), "45s"},
      {seconds(45), "45s"},
      {milliseconds(59'500), "1m0s"},
      {seconds(65), "1m5s"},
      {seconds(3600), "1h0m0s"},
      {seconds(3605), "1h0m5s"},
      {hours(26) + minutes(3) + seconds(7), "26h3m7s"},
      {hours(1) + milliseconds(300), "1h0m0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FormatRunTime(c.elapsed), c.text) << c.elapsed.count() << "ns";
  }
}

TEST(RunTime, UsesTheMonotonicReading) {
  platform::Instant begin = platform::Now();
  platform::Instant end = begin;
  end.mono += seconds(65);
  end.wall -= hours(5);  // a wall-clock jump plays no part
  EXPECT_EQ(platform::RunTime(begin, end), "1m5s");
}

}  // namespace clock_test
