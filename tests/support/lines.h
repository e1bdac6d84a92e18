#pragma once

// Captured output as lines.

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The lines of `text` without their line feeds; a final line feed ends the
// last line instead of starting an empty one.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace testsupport
