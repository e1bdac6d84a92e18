#pragma once

// The steps of parsing one line; package-internal, declared for the tests.

#include <string>
#include <string_view>

#include "envfile/envfile.h"
#include "platform/error.h"

namespace envfile {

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
