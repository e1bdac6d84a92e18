/*
 * Converts between RFC 3339 text and an instant kept as UTC seconds, nanoseconds and a zone
 * offset. ParseRFC3339 checks each part of the text before it subtracts the offset; both
 * formatters add the offset back and split the sum through toCivil, so a date prints in the zone
 * it was written with. Only FormatDefault consults the process's local time zone, and only for the
 * name at the end.
 */
#include "platform/timestamp.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace platform {
namespace {

using namespace std::chrono;

// Checks the range before it reads, so a text that ends too early gives false. After false,
// `value` may be unset or hold part of a number and must not be used.
bool digits(std::string_view text, size_t pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

struct Civil {
  int year, month, day, hour, minute, second;
};

Civil toCivil(std::int64_t localSeconds) {
  // Rounds down, where plain integer division would round toward zero: -1 gives (-1 - 86399) /
  // 86400 = -1, so inDay becomes 86399 and the result is 23:59:59 on 31 December 1969.
  const sys_days dayPoint{
      days{static_cast<int>((localSeconds >= 0 ? localSeconds : localSeconds - 86399) / 86400)}};
  const std::int64_t inDay =
      localSeconds - static_cast<std::int64_t>(dayPoint.time_since_epoch().count()) * 86400;
  const year_month_day ymd{dayPoint};
  return Civil{static_cast<int>(ymd.year()),
               static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())),
               static_cast<int>(inDay / 3600),
               static_cast<int>(inDay / 60 % 60),
               static_cast<int>(inDay % 60)};
}

std::string numericOffset(std::int32_t offset, bool withColon) {
  const char sign = offset < 0 ? '-' : '+';
  const int abs = offset < 0 ? -offset : offset;
  return withColon ? fmt::format("{}{:02d}:{:02d}", sign, abs / 3600, abs / 60 % 60)
                   : fmt::format("{}{:02d}{:02d}", sign, abs / 3600, abs / 60 % 60);
}

}  // namespace

std::optional<Timestamp> ParseRFC3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length test has to stand before the first direct index. Twenty characters are the shortest
  // full form, with "Z" at index 19, so text[19] can be read below as well.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
      text[16] != ':' || !digits(text, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const year_month_day ymd{std::chrono::year{year},
                           std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // The ranges above let 30 February through; the calendar check refuses it.
  if (!ymd.ok()) return std::nullopt;

  size_t pos = 19;
  std::int32_t nanos = 0;
  if (text[pos] == '.' || text[pos] == ',') {
    ++pos;
    const size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // After nine digits the scale is zero, so further digits are accepted but add nothing: ".5"
      // gives 500,000,000.
      nanos += static_cast<std::int32_t>((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  Timestamp t;
  const std::string_view zone = text.substr(pos);
  if (zone == "Z") {
    t.utc = true;
    t.offset = 0;
  } else {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) ||
        zone[3] != ':' || !digits(zone, 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    t.utc = false;
    t.offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  }
  const std::int64_t local =
      static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 + hour * 3600 +
      minute * 60 + second;
  // 14:07:09+01:00 is 13:07:09 in UTC, hence the subtraction.
  t.seconds = local - t.offset;
  t.nanos = nanos;
  return t;
}

std::string FormatRFC3339Seconds(const Timestamp& t) {
  const Civil c = toCivil(t.seconds + t.offset);
  // Decided by the offset and not by `utc`, so an instant written with "+00:00" also ends in "Z".
  const std::string zone = t.offset == 0 ? std::string("Z") : numericOffset(t.offset, true);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, zone);
}

std::string FormatDefault(const Timestamp& t) {
  const Civil c = toCivil(t.seconds + t.offset);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (t.nanos != 0) {
    // Padding to nine digits keeps each digit's place: 5,000,000 becomes "005000000", then "005".
    // As nanos is not zero, the trimming stops at a digit.
    std::string fraction = fmt::format("{:09d}", t.nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.' + fraction;
  }
  const std::string numeric = numericOffset(t.offset, false);
  std::string abbreviation = numeric;
  if (t.utc) {
    abbreviation = "UTC";
  } else {
    // An offset that the local zone has at that instant reads as the local zone.
    const std::time_t when = static_cast<std::time_t>(t.seconds);
    std::tm local{};
    if (localtime_r(&when, &local) != nullptr && local.tm_gmtoff == t.offset &&
        local.tm_zone != nullptr)
      abbreviation = local.tm_zone;
  }
  return fmt::format("{} {} {}", out, numeric, abbreviation);
}

}  // namespace platform
