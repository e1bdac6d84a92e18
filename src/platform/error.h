#pragma once

// platform: what every subsystem stands on: errors as values (this header),
// the HTTP client, the log, clock and timestamps, JSON and form writing, ASCII
// folding. Uses the standard library, libcurl and fmt; nothing of the job's.

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// An error value: only its text travels; callers wrap a cause by writing its
// text into their own message.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error, read the way it sounds: `if (!status)` is a failure,
// whose cause is `status.error()`; success is `{}`.
using Status = std::expected<void, Error>;

// A value that is worth keeping even when the operation failed part way: the
// devices of the pages read before a failed one, the bytes that arrived before
// a body broke off. `value` holds what there is; `error` is set when it is
// not whole.
template <class T>
struct Partial {
  T value;
  std::optional<Error> error;
};

// The one way to fail, in a Result or a Status alike.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace platform
