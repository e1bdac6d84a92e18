#pragma once

// The loader's own steps: reading one file, parsing one line. Only the
// package and its tests include this header.

#include <string>
#include <string_view>

#include "envfile/envfile.h"
#include "platform/error.h"

namespace envfile {

// Loads one file; with `overload` its values replace existing variables too.
// A faulty file sets nothing. A variable that cannot be set is skipped.
platform::Status loadFile(const std::string& filename, bool overload);

// The parse result of one file, or the error of opening, reading or parsing it.
platform::Result<EnvMap> readFile(const std::string& filename);

// Removes leading and trailing Unicode white space (UTF-8 encoded); invalid
// UTF-8 is not white space.
std::string_view TrimSpace(std::string_view text);

struct Assignment {
  std::string name;
  std::string value;
};

// Skipped: empty or starting with "#" once white space is trimmed.
bool isIgnoredLine(std::string_view line);

// Splits a non-empty line into name and value; `env` holds the earlier lines.
platform::Result<Assignment> parseLine(std::string_view line, const EnvMap& env);

// Trims, unquotes, unescapes and expands the text right of the separator.
std::string parseValue(std::string_view value, const EnvMap& env);

// Replaces $NAME and ${NAME} with the earlier lines' values; the replacement
// is not scanned again.
std::string expandVariables(std::string_view value, const EnvMap& env);

}  // namespace envfile
