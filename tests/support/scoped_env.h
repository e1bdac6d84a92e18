#pragma once

// Sets or clears environment variables while it lives, then puts back what
// was there: start-up tests read the real environment, and must leave it as
// they found it.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ScopedEnv {
 public:
  // Each name gets its value, or is unset when it has none.
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) Set(name, value);
  }
  ~ScopedEnv() {
    // In reverse, so that a name set twice ends as it was first found.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* current = std::getenv(name.c_str());
    saved_.emplace_back(name, current == nullptr ? std::nullopt : std::optional(current));
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
