#pragma once

// JSON text of record values, and the decoding rules that the client applies
// to Salesforce answers: a member is found by its exact name, else ignoring
// letter case; an absent or null member leaves the field alone; a member of the
// wrong JSON type fails the whole answer.

#include <cstdint>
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

// One JSON document. Integers that fit 64 signed bits decode as integers, all
// other numbers as floating point; duplicate member names keep the last value.
platform::Result<Value> DecodeJSON(std::string_view text);

// The member called `name`, matched exactly first and then ignoring ASCII case;
// nullptr when there is none.
const Value* jsonMember(const Value::Object& object, std::string_view name);

// Name of the value's JSON kind for error texts: "string", "number", ...
std::string jsonKind(const Value& value);

// Fill `out` from the member `name`; nothing changes when it is absent or null.
platform::Status decodeText(const Value::Object& object, std::string_view name, std::string& out);
platform::Status decodeInt(const Value::Object& object, std::string_view name, std::int64_t& out);
platform::Status decodeBool(const Value::Object& object, std::string_view name, bool& out);

}  // namespace crmkit
