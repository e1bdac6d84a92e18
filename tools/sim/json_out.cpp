/*
 * Builds JSON text by appending to one string: each JsonObject member goes through Key, which
 * places the comma and the colon, then adds its value and returns the object so that calls chain.
 */
#include "sim/json_out.h"

#include "platform/json_writer.h"

namespace sim {

void AppendValue(std::string& out, const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&value)) {
    out += *b ? "true" : "false";
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) {
    platform::json::AppendInt(out, *i);
  } else if (const double* d = std::get_if<double>(&value)) {
    // Stored numbers come from decoded JSON, so they are always finite.
    if (!platform::json::AppendDouble(out, *d)) out += "null";
  } else {
    // std::get throws if a new alternative of Value has no branch above.
    platform::json::AppendString(out, std::get<std::string>(value));
  }
}

// The comma goes before each key but the first, so Finish has none to strip; the caller must
// append exactly one value next.
void JsonObject::Key(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  platform::json::AppendString(out_, key);
  out_ += ':';
}

JsonObject& JsonObject::Str(std::string_view key, std::string_view value) {
  Key(key);
  platform::json::AppendString(out_, value);
  return *this;
}

JsonObject& JsonObject::Int(std::string_view key, std::int64_t value) {
  Key(key);
  platform::json::AppendInt(out_, value);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view key) {
  Key(key);
  out_ += "null";
  return *this;
}

JsonObject& JsonObject::Val(std::string_view key, const Value& value) {
  Key(key);
  AppendValue(out_, value);
  return *this;
}

JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  out_ += json;
  return *this;
}

// Moves the text out, so this is the last call on an object; without members it gives {}.
std::string JsonObject::Finish() {
  out_ += '}';
  return std::move(out_);
}

}  // namespace sim
