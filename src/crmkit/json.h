#pragma once

// JSON text of record values, and JSON documents read into them. The client
// decodes Salesforce answers by rules of its own (json_internal.h): a member
// is found by its exact name, else ignoring letter case; an absent or null
// member leaves the field alone; a member of the wrong JSON type fails the
// whole answer.

#include <functional>
#include <string>
#include <string_view>

#include "crmkit/value.h"
#include "platform/error.h"

namespace crmkit {

// One compact JSON object, members in ascending byte order of their names.
// Fails on a value without a JSON form (a non-finite number).
platform::Result<std::string> EncodeJSON(const Value::Object& object);

// The same for the members `keep` accepts, without copying the object first.
platform::Result<std::string> EncodeJSON(const Value::Object& object,
                                         const std::function<bool(const std::string&)>& keep);

// The JSON text of one value, appended to `out`; fails as EncodeJSON does.
platform::Status AppendJSON(std::string& out, const Value& value);

// One JSON document. Integers that fit 64 signed bits decode as integers, all
// other numbers as floating point; duplicate member names keep the last value.
platform::Result<Value> DecodeJSON(std::string_view text);

}  // namespace crmkit
