#pragma once

// JSON answers of the API decoded into records. Pure functions of the bytes, so
// they can be tested and fuzzed without a network. Only the package, its tests,
// fuzzers and benchmark include this header.
//
// Keys match a field exactly, else without regard to case; other keys are
// ignored. Absent or null keys keep the zero value and a top-level null gives
// the empty record. A value of the wrong JSON type anywhere fails the whole
// answer. Error texts name the field and the JSON types, never the value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "withsecure/devices.h"
#include "withsecure/organizations.h"

namespace withsecure {

struct respAuth {
  std::string AccessToken;
  std::string TokenType;
  std::int64_t ExpiresIn = 0;
};

struct resultOrganizations {
  std::vector<Organization> Items;
  std::string Anchor;
};

struct resultDevices {
  std::vector<Device> Items;
  std::string NextAnchor;  // empty on the last page
};

// Reads only the first JSON value; whatever follows it is ignored.
platform::Result<respAuth> DecodeAuth(std::string_view data);

// The answer must be one JSON value with nothing but white space after it.
platform::Result<resultOrganizations> DecodeOrganizations(std::string_view data);
platform::Result<resultDevices> DecodeDevices(std::string_view data);

// Length of the first JSON value in `data`, leading white space included, when
// that value is complete; 0 when it is not (or there is none). Only the nesting
// is tracked: the value itself is validated by the decoder.
std::size_t FirstValueLength(std::string_view data);

}  // namespace withsecure
