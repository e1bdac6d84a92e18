#pragma once

// Whether a field as Salesforce answers it already holds what a write would
// send: the test of a record that needs no write. Salesforce answers in its
// own shapes: an empty text as null or not at all, a date-time as UTC with
// milliseconds ("2024-06-20T09:54:00.000+0000"), a number with a fraction
// ("5.0"), a record id in 18 characters where 15 were sent.

#include <cstdint>
#include <optional>
#include <string_view>

#include "crmkit/value.h"
#include "platform/timestamp.h"

namespace salesforce {

// An empty text equals a null or absent field; any other, the same bytes.
bool SameText(const std::optional<crmkit::Value>& stored, std::string_view sent);

// The same instant at whole seconds, whatever the zone either is written in.
bool SameInstant(const std::optional<crmkit::Value>& stored, const platform::Timestamp& sent);

// The same number, whole or with a fraction.
bool SameNumber(const std::optional<crmkit::Value>& stored, std::int64_t sent);

// The same record: an empty id equals a null field, and a 15-character id
// its 18-character form.
bool SameRecordID(const std::optional<crmkit::Value>& stored, std::string_view sent);

}  // namespace salesforce
