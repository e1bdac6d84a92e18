/*
 * Turns a stream into a map of variables in two passes: the whole input is first split into lines,
 * then each line that is not ignored is cut into a name and a value. The map built so far is
 * handed to each line's parse, so the order of the lines decides what a reference finds. Value
 * text goes on to parseValue for quotes, escapes and references.
 */
#include "envfile/envfile_internal.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "envfile/patterns_internal.h"

namespace envfile {
namespace {

// The longest line accepted, counted before its line feed (a carriage return
// included).
constexpr std::size_t kMaxLineBytes = 65535;

void dropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The whole stream split at line feeds; text after the last one counts when
// it is not empty.
platform::Result<std::vector<std::string>> readLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string current;
  char chunk[8192];
  // The last read usually comes up short and sets the fail bit, but gcount still reports its
  // bytes. They are handled before the loop condition ends the loop.
  while (in) {
    in.read(chunk, sizeof chunk);
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      if (chunk[i] == '\n') {
        dropCarriageReturn(current);
        lines.push_back(std::move(current));
        current.clear();
        continue;
      }
      current.push_back(chunk[i]);
      // Tested at each byte, so an endless line cannot fill the memory: 65,535 bytes pass and the
      // next one fails.
      if (current.size() > kMaxLineBytes)
        return platform::Fail(
            fmt::format("line {} is longer than {} bytes", lines.size() + 1, kMaxLineBytes));
    }
  }
  if (in.bad()) return platform::Fail("read error");
  // Input ending in a line feed leaves nothing here, so it gains no extra empty line.
  if (!current.empty()) {
    dropCarriageReturn(current);
    lines.push_back(std::move(current));
  }
  return lines;
}

bool hasOneQuote(std::string_view segment) {
  return std::ranges::count(segment, '"') == 1 || std::ranges::count(segment, '\'') == 1;
}

// Drops what follows an unquoted "#". Segments between "#" signs are kept
// while a quote opened in an earlier segment has not been closed.
std::string removeComment(std::string_view line) {
  std::string kept;
  bool anyKept = false;
  bool quotesOpen = false;
  auto keep = [&](std::string_view segment) {
    if (anyKept) kept += '#';
    kept.append(segment);
    anyKept = true;
  };
  std::size_t begin = 0;
  // With A="x#y" # note the first segment opens a quote and is kept, y" closes it and is kept with
  // its "#", and the note is dropped.
  while (true) {
    const std::size_t end = line.find('#', begin);
    const std::string_view segment =
        line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    bool retained = false;
    if (hasOneQuote(segment)) {
      if (quotesOpen) {
        quotesOpen = false;
        keep(segment);
        retained = true;
      } else {
        quotesOpen = true;
      }
    }
    if (!retained && (!anyKept || quotesOpen)) keep(segment);
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  return kept;
}

}  // namespace

platform::Partial<EnvMap> Parse(std::istream& in) {
  auto lines = readLines(in);
  if (!lines) return {{}, std::move(lines.error())};
  platform::Partial<EnvMap> parsed;
  for (const std::string& line : *lines) {
    if (isIgnoredLine(line)) continue;
    // Parsed before the old value is replaced, so a line can extend its own variable: X=a followed
    // by X=$X:b gives a:b. A reference to a later line finds nothing.
    auto assignment = parseLine(line, parsed.value);
    if (!assignment) {
      parsed.error = std::move(assignment.error());
      return parsed;
    }
    parsed.value.insert_or_assign(std::move(assignment->name), std::move(assignment->value));
  }
  return parsed;
}

bool isIgnoredLine(std::string_view line) {
  const std::string_view trimmed = TrimSpace(line);
  return trimmed.empty() || trimmed.front() == '#';
}

platform::Result<Assignment> parseLine(std::string_view line, const EnvMap& env) {
  if (line.empty()) return platform::Fail("zero length string");
  const std::string text =
      line.find('#') == std::string_view::npos ? std::string(line) : removeComment(line);

  // A ":" before the first "=" separates, so values may hold colons after "=".
  const std::size_t equals = text.find('=');
  const std::size_t colon = text.find(':');
  std::size_t separator;
  // "A: b=c" is cut at the colon and gives b=c, while "A=b:c" is cut at the equals sign.
  if (colon != std::string::npos && (equals == std::string::npos || colon < equals)) {
    separator = colon;
  } else if (equals != std::string::npos) {
    separator = equals;
  } else {
    return platform::Fail("Can't separate key from value");
  }

  const std::string_view left = std::string_view(text).substr(0, separator);
  Assignment assignment;
  re2::StringPiece name;
  if (RE2::PartialMatch(left, exportRegex, &name)) {
    assignment.name = std::string(name);
  } else {
    assignment.name = std::string(left);
  }
  // For "A=" the substring starts at the end of the text and the value is empty. An empty name, as
  // in "=x", is no error here; loadFile leaves it out.
  assignment.value = parseValue(std::string_view(text).substr(separator + 1), env);
  return assignment;
}

}  // namespace envfile
