#pragma once

#include <expected>
#include <optional>
#include <string>

namespace platform {

// An error value: only its text travels; callers wrap a cause by writing its
// text into their own message.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Nothing on success, an error otherwise.
using Status = std::optional<Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace platform
