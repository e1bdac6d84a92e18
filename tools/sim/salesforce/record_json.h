#pragma once

// A record of a write's body, decoded into field values.

#include <expected>

#include <simdjson.h>

#include "sim/salesforce/sf_error.h"
#include "sim/salesforce/store.h"

namespace sim {

// The members of one JSON object as fields, in body order. "attributes" may
// come along and is skipped, as Salesforce does; a nested list or object is
// refused with JSON_PARSER_ERROR.
std::expected<FieldValues, SfError> DecodeRecord(simdjson::dom::object object);

}  // namespace sim
