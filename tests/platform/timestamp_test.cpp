/*
 * Checks that RFC 3339 text is parsed into a Timestamp and written back in two forms, one to the
 * second and one with fraction and zone. The fixture fixes the local zone to UTC before each test
 * body, since the second form depends on it.
 */
#include "platform/timestamp.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "support/time_zone.h"

namespace {

using platform::Timestamp;

class TimestampTest : public testing::Test {
  // The local-zone rule of the default text depends on TZ; pin it.
  testsupport::TimeZone zone_{"UTC"};
};

TEST_F(TimestampTest, ParsesRfc3339KeepingTheOffset) {
  const auto t = platform::ParseRFC3339("2024-03-05T14:07:09.25+01:00");
  ASSERT_TRUE(t);
  // The instant is stored in UTC: 14:07:09 at +01:00 is 13:07:09 UTC. The offset is kept beside it
  // so that the original wall time can be written again.
  EXPECT_EQ(t->seconds, 1709644029);
  EXPECT_EQ(t->nanos, 250'000'000);
  EXPECT_EQ(t->offset, 3600);
  EXPECT_FALSE(t->utc);
  EXPECT_EQ(platform::FormatRFC3339Seconds(*t), "2024-03-05T14:07:09+01:00");
  // A bare offset has no zone name, so the offset stands in its place. Trailing zeros of the
  // fraction are dropped.
  EXPECT_EQ(platform::FormatDefault(*t), "2024-03-05 14:07:09.25 +0100 +0100");
}

TEST_F(TimestampTest, RejectsOtherForms) {
  // Near misses, each breaking one rule: an impossible date, hour 24, second 60, a dot without
  // digits, an offset without a colon, a small z, a trailing space.
  for (const char* bad : {"", "2024-03-05", "2024-03-05 14:07:09Z", "2024-03-05T14:07:09",
                          "2024-02-30T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T14:07:09.Z",
                          "2024-03-05T14:07:09+0100", "2024-03-05T14:07:09z", "24-03-05T14:07:09Z",
                          "2024-03-05T14:07:09Z ", "2024-03-05T14:07:60Z"}) {
    EXPECT_FALSE(platform::ParseRFC3339(bad)) << bad;
  }
}

TEST_F(TimestampTest, FormatsUtcAndTheZeroInstant) {
  const Timestamp zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(platform::FormatRFC3339Seconds(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(platform::FormatDefault(zero), "0001-01-01 00:00:00 +0000 UTC");

  const auto z = platform::ParseRFC3339("2023-11-30T23:59:59.999999999Z");
  ASSERT_TRUE(z);
  // The fraction is cut, not rounded; rounding up would move this to 1 December.
  EXPECT_EQ(platform::FormatRFC3339Seconds(*z), "2023-11-30T23:59:59Z");
  EXPECT_EQ(platform::FormatDefault(*z), "2023-11-30 23:59:59.999999999 +0000 UTC");

  // An explicit zero offset is written with "Z"; its abbreviation is the local
  // zone's when that is UTC.
  const auto plus_zero = platform::ParseRFC3339("2023-01-02T03:04:05+00:00");
  ASSERT_TRUE(plus_zero);
  EXPECT_EQ(platform::FormatRFC3339Seconds(*plus_zero), "2023-01-02T03:04:05Z");
  EXPECT_EQ(platform::FormatDefault(*plus_zero), "2023-01-02 03:04:05 +0000 UTC");

  // The sign covers hours and minutes alike: -04:30 is 4.5 hours behind UTC.
  const auto west = platform::ParseRFC3339("1999-12-31T20:30:00-04:30");
  ASSERT_TRUE(west);
  EXPECT_EQ(platform::FormatRFC3339Seconds(*west), "1999-12-31T20:30:00-04:30");
  EXPECT_EQ(platform::FormatDefault(*west), "1999-12-31 20:30:00 -0430 -0430");
}

}  // namespace
