/*
 * Cuts captured text into lines and metric samples, and reads files whole, so that tests can
 * compare them.
 */
#include "support/lines.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line feed: "a\n\nb" gives "a", "" and "b".
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::map<std::string, std::string> MetricSamples(std::string_view text) {
  std::map<std::string, std::string> samples;
  for (const std::string& line : SplitLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    const auto blank = line.find(' ');
    // Split at the first blank: "up 1" is stored as "up" with "1". A repeated name keeps its last
    // value.
    samples[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return samples;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
