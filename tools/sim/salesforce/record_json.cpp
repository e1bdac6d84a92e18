/*
 * Turns one parsed JSON object into a list of named values for the store, choosing the value's
 * type from the JSON type. Names are not checked against a schema here, and a repeated name yields
 * two entries.
 */
#include "sim/salesforce/record_json.h"

#include <fmt/format.h>

#include "sim/text.h"

namespace sim {

std::expected<FieldValues, SfError> DecodeRecord(simdjson::dom::object object) {
  FieldValues fields;
  for (simdjson::dom::key_value_pair member : object) {
    std::string name(member.key);
    // Tested before the type switch, because "attributes" is normally an object and would
    // otherwise be refused as a nested value.
    if (EqualsIgnoreCase(name, "attributes")) continue;
    simdjson::dom::element v = member.value;
    switch (v.type()) {
      case simdjson::dom::element_type::INT64:
        fields.emplace_back(name, Value{v.get_int64().value_unsafe()});
        break;
      case simdjson::dom::element_type::UINT64:
        // simdjson reports this type only for integers too large for int64, so they become doubles
        // and may lose their last digits.
        fields.emplace_back(name, Value{static_cast<double>(v.get_uint64().value_unsafe())});
        break;
      case simdjson::dom::element_type::DOUBLE:
        fields.emplace_back(name, Value{v.get_double().value_unsafe()});
        break;
      case simdjson::dom::element_type::STRING:
        fields.emplace_back(name, Value{std::string(v.get_string().value_unsafe())});
        break;
      case simdjson::dom::element_type::BOOL:
        fields.emplace_back(name, Value{v.get_bool().value_unsafe()});
        break;
      case simdjson::dom::element_type::NULL_VALUE:
        // A null still adds an entry, which keeps a field sent as null distinct from one left out.
        fields.emplace_back(name, Value{});
        break;
      case simdjson::dom::element_type::ARRAY:
      case simdjson::dom::element_type::OBJECT:
        return std::unexpected(
            SfError{400, "JSON_PARSER_ERROR",
                    fmt::format("Cannot deserialize instance of {} from {} value", name,
                                v.type() == simdjson::dom::element_type::ARRAY ? "START_ARRAY"
                                                                               : "START_OBJECT")});
    }
  }
  return fields;
}

}  // namespace sim
