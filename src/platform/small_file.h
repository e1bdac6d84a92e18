#pragma once

// Reading the small files the configuration names (keys, secrets, CA
// bundles) without letting one hang or flood the start-up: a FIFO, a device
// or a huge file would block or fill memory before anything is logged.

#include <cstddef>
#include <string>

#include "platform/error.h"

namespace platform {

// The whole content of a regular file of at most `maxBytes`. The file is
// opened without blocking; anything but a regular file is an error, as is a
// longer one. Error texts are short causes ("No such file or directory",
// "not a regular file", "larger than 1048576 bytes") and never hold content.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes);

}  // namespace platform
