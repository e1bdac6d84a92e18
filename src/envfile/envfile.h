#pragma once

// envfile: loads files of NAME=value lines into the process environment
// without replacing variables the environment already holds. Uses platform
// only; the start-up is its one caller in the job.

#include <istream>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"

namespace envfile {

// One file's variables by name; a later line with the same name wins.
using EnvMap = std::map<std::string, std::string>;

// Loads each file in order (".env" when none is named) without overriding
// variables that are already set, even to the empty string. Returns the first
// error at once; the remaining files are not read.
platform::Status Load(const std::vector<std::string>& filenames = {});

// Reads the whole stream as lines, then parses them. A line longer than 65,535
// bytes or a read error gives an empty result; a faulty line stops the parse
// and the lines before it are returned with the error.
platform::Partial<EnvMap> Parse(std::istream& in);

}  // namespace envfile
