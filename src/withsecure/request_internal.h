#pragma once

// The one authenticated call under every listing. Only the package and its
// tests include this header.

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/form.h"

namespace withsecure {

// One authenticated exchange: apiBaseURL + path (+ "?" and the encoded params
// when a set is given, even an empty one). Returns the whole body, or an
// error; after a failed body read, the bytes that did arrive come with it.
platform::Partial<std::string> request(std::string_view method, std::string_view path,
                                       const std::optional<platform::Params>& params,
                                       std::string_view body);

}  // namespace withsecure
