#pragma once

// The decoding rules applied member by member to Salesforce answers. Only the
// package and its tests include this header.

#include <cstdint>
#include <string>
#include <string_view>

#include "crmkit/json.h"
#include "crmkit/value.h"
#include "platform/error.h"

namespace crmkit {

// The member called `name`, matched exactly first and then ignoring ASCII case;
// nullptr when there is none.
const Value* JSONMember(const Value::Object& object, std::string_view name);

// Name of the value's JSON kind for error texts: "string", "number", ...
std::string JSONKind(const Value& value);

// Fill `out` from the member `name`; nothing changes when it is absent or null.
platform::Status DecodeText(const Value::Object& object, std::string_view name, std::string& out);
platform::Status DecodeInt(const Value::Object& object, std::string_view name, std::int64_t& out);
platform::Status DecodeBool(const Value::Object& object, std::string_view name, bool& out);

}  // namespace crmkit
