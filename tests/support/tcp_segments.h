#pragma once

// What the kernel counted on a connected TCP socket, for tests of how an
// answer was cut into segments.

#include <cstdint>
#include <optional>

namespace testsupport {

// Segments carrying data that the socket has received so far; none when the
// kernel does not say.
std::optional<std::uint32_t> DataSegmentsIn(int sock);

}  // namespace testsupport
