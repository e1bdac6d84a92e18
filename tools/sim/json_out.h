#pragma once

// Field values as the record store keeps them, and a small builder for the JSON
// objects that the simulator writes.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace sim {

// Null, flag, integer, floating point number or text.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

void AppendValue(std::string& out, const Value& value);

// Appends members to one JSON object; Finish closes it.
class JsonObject {
 public:
  JsonObject& Str(std::string_view key, std::string_view value);
  JsonObject& Int(std::string_view key, std::int64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Null(std::string_view key);
  JsonObject& Val(std::string_view key, const Value& value);
  // value must already be JSON text.
  JsonObject& Raw(std::string_view key, std::string_view json);
  std::string Finish();

 private:
  void Key(std::string_view key);
  std::string out_ = "{";
  bool first_ = true;
};

}  // namespace sim
