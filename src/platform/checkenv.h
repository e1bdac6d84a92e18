#pragma once

#include <string>

namespace platform {

// The variable's value, else `defaultValue`. An unset variable and an empty one
// are alike; when both are empty the variable is required and its absence ends
// the process with "Environment variable NAME is not set".
std::string checkEnv(const std::string& keyName, const std::string& defaultValue);

}  // namespace platform
