#pragma once

// Captured output and written files as text and lines.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The lines of `text` without their line feeds; a final line feed ends the
// last line instead of starting an empty one.
std::vector<std::string> SplitLines(std::string_view text);

// The samples of a metrics text, "name value" lines by name; the # lines apart.
std::map<std::string, std::string> MetricSamples(std::string_view text);

// The whole of a file's text; empty when it cannot be read.
std::string FileText(const std::string& path);

}  // namespace testsupport
