#pragma once

// Pins the process's local time zone (TZ) while it lives, then puts back what
// was there, so that tests of local-time texts do not follow the machine.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testsupport {

class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* current = std::getenv("TZ")) saved_ = current;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace testsupport
