#pragma once

// The in-memory organisation: records of the three custom objects, with the
// checks Salesforce makes on every write (known and writable fields, value
// types, text lengths, lookups, unique external ids).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/json_out.h"
#include "sim/schema.h"
#include "sim/sf_error.h"

namespace sim {

struct Record {
  std::string id;             // 18 characters
  std::vector<Value> values;  // one per field of its ObjectDef, Id included
};

// A decoded request body: fields as named by the caller, in body order.
using FieldValues = std::vector<std::pair<std::string, Value>>;

struct UpsertResult {
  std::string id;
  bool created = false;
};

// Salesforce's form of a date-time: UTC with milliseconds, "2024-03-05T13:07:09.000+0000".
std::optional<std::string> NormalizeDateTime(std::string_view rfc3339);

class Store {
 public:
  std::expected<std::string, SfError> Create(const ObjectDef& object, const FieldValues& fields);
  std::optional<SfError> Update(const ObjectDef& object, std::string_view id,
                                const FieldValues& fields);
  // field must be an external-id field of object.
  std::expected<UpsertResult, SfError> Upsert(const ObjectDef& object, int field,
                                              std::string_view value, const FieldValues& fields);

  // id in its 15- or 18-character form.
  const Record* Find(const ObjectDef& object, std::string_view id) const;
  // In creation order.
  const std::vector<Record>& Records(const ObjectDef& object) const;
  void Clear();

 private:
  using Changes = std::vector<std::pair<int, Value>>;
  std::expected<Changes, SfError> Validate(const ObjectDef& object, const FieldValues& fields,
                                           std::string_view selfId) const;
  std::expected<Value, SfError> Convert(const FieldDef& field, const Value& value) const;
  std::optional<SfError> CheckUnique(const ObjectDef& object, const Changes& changes,
                                     std::string_view selfId) const;
  Record* FindMutable(const ObjectDef& object, std::string_view id);

  std::map<std::string, std::vector<Record>, std::less<>> records_;
  std::map<std::string, std::uint64_t, std::less<>> serials_;
};

}  // namespace sim
