#pragma once

// Instants read from RFC 3339 text: a point in time together with the zone
// offset it was written with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Midnight UTC on 1 January of year 1, in seconds since the Unix epoch.
inline constexpr std::int64_t kZeroInstantSeconds = -62135596800;

struct Timestamp {
  std::int64_t seconds = kZeroInstantSeconds;  // since the Unix epoch, in UTC
  std::int32_t nanos = 0;                      // 0 to 999,999,999
  std::int32_t offset = 0;                     // seconds east of UTC, as written
  bool utc = true;                             // written with "Z" (the zero instant too)

  bool IsZero() const { return seconds == kZeroInstantSeconds && nanos == 0; }
  bool operator==(const Timestamp&) const = default;
};

// "2024-03-05T14:07:09.123+01:00" or "...Z"; nothing for any other form.
std::optional<Timestamp> ParseRFC3339(std::string_view text);

// Whole seconds in the instant's own offset: "2024-03-05T14:07:09+01:00",
// "Z" at offset zero; the zero instant is "0001-01-01T00:00:00Z".
std::string FormatRFC3339Seconds(const Timestamp& t);

// The default date-time text: "2024-03-05 14:07:09.5 +0100 +0100", with the
// zone's abbreviation last ("UTC" for "Z", the local zone's name when the local
// zone has the same offset at that instant, else the numeric offset again).
std::string FormatDefault(const Timestamp& t);

}  // namespace platform
