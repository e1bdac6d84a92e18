/*
 * Converts between Value trees and JSON text, and reads typed fields out of decoded objects.
 * Writing recurses through appendValue and appendObject into one output string and stops at the
 * first value without a JSON form. Reading lets simdjson parse the text, with a second attempt
 * after widenBigIntegers when a number was refused, and fromElement then copies the result into
 * Values. The Decode functions for single fields look members up through JSONMember and share
 * typeError for mismatches.
 */
#include "crmkit/json.h"
#include "crmkit/json_internal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <simdjson.h>

#include "platform/json_writer.h"

namespace crmkit {
namespace {

// Declared ahead because objects and values write each other recursively.
platform::Status appendValue(std::string& out, const Value& value);

// The filter applies to this object's own members only: nested objects are written through
// appendValue, which passes no filter on.
platform::Status appendObject(std::string& out, const Value::Object& object,
                              const std::function<bool(const std::string&)>* keep = nullptr) {
  out += '{';
  // A flag decides on the comma because skipped members leave no usable position: if keep rejects
  // "a" out of "a" and "b", the text must start with "b" and no comma.
  bool first = true;
  // std::map keeps its keys in byte order, which is the order of the members.
  for (const auto& [name, member] : object) {
    if (keep != nullptr && !(*keep)(name)) continue;
    if (!first) out += ',';
    first = false;
    platform::json::AppendString(out, name);
    out += ':';
    if (auto status = appendValue(out, member); !status) return status;
  }
  out += '}';
  return {};
}

platform::Status appendValue(std::string& out, const Value& value) {
  if (value.IsNull()) {
    out += "null";
  } else if (const bool* b = value.Bool()) {
    out += *b ? "true" : "false";
  } else if (const std::int64_t* n = value.Int()) {
    platform::json::AppendInt(out, *n);
  } else if (const double* d = value.Double()) {
    // JSON has no notation for NaN or the infinities, so they fail the whole encoding instead of
    // being written as something else.
    if (!platform::json::AppendDouble(out, *d)) {
      const char* text = std::isnan(*d) ? "NaN" : (*d > 0 ? "+Inf" : "-Inf");
      return platform::Fail(fmt::format("json: unsupported value: {}", text));
    }
  } else if (const std::string* s = value.String()) {
    platform::json::AppendString(out, *s);
  } else if (const Value::List* list = value.AsList()) {
    out += '[';
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += ',';
      if (auto status = appendValue(out, (*list)[i]); !status) return status;
    }
    out += ']';
  } else if (const Value::Object* object = value.AsObject()) {
    return appendObject(out, *object);
  } else if (const SObjectAttributes* attributes = value.Attributes()) {
    out += "{\"type\":";
    platform::json::AppendString(out, attributes->Type);
    out += ",\"url\":";
    platform::json::AppendString(out, attributes->URL);
    out += '}';
  }
  return {};
}

// Copies a parsed element and everything below it, one call per nesting level. The elements refer
// to the parser's buffers, which the next parse on the same thread reuses, so the copy must be
// finished before then. The first child that fails ends the whole conversion.
platform::Result<Value> fromElement(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  const auto failed = [](simdjson::error_code error) {
    return platform::Fail(fmt::format("json: {}", simdjson::error_message(error)));
  };
  switch (element.type()) {
    case element_type::NULL_VALUE:
      return Value();
    case element_type::BOOL: {
      bool b = false;
      if (auto error = element.get(b)) return failed(error);
      return Value(b);
    }
    case element_type::INT64: {
      std::int64_t n = 0;
      if (auto error = element.get(n)) return failed(error);
      return Value(n);
    }
    // For example, 9223372036854775808 is one more than the largest signed 64-bit integer; it
    // arrives as UINT64 and becomes a double, which may lose low digits for other values of that
    // size.
    case element_type::UINT64:
    case element_type::DOUBLE: {
      // Integers beyond the signed range are kept as numbers, like fractions.
      double d = 0;
      if (auto error = element.get(d)) return failed(error);
      return Value(d);
    }
    case element_type::STRING: {
      std::string_view text;
      if (auto error = element.get(text)) return failed(error);
      return Value(text);
    }
    case element_type::ARRAY: {
      simdjson::dom::array array;
      if (auto error = element.get(array)) return failed(error);
      Value::List list;
      for (simdjson::dom::element item : array) {
        auto decoded = fromElement(item);
        if (!decoded) return decoded;
        list.push_back(std::move(*decoded));
      }
      return Value(std::move(list));
    }
    case element_type::OBJECT: {
      simdjson::dom::object members;
      if (auto error = element.get(members)) return failed(error);
      Value::Object object;
      for (simdjson::dom::key_value_pair field : members) {
        auto decoded = fromElement(field.value);
        if (!decoded) return decoded;
        // Assigning over an existing key makes the last duplicate win: {"a":1,"a":2} yields 2.
        object.insert_or_assign(std::string(field.key), std::move(*decoded));
      }
      return Value(std::move(object));
    }
  }
  return platform::Fail("json: unknown value type");
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text with "e0" after every integer beyond the 64-bit range, or nothing
// when there is none. The JSON parser refuses such integers although they are
// valid JSON; with an exponent they read as the floating-point numbers they are.
std::optional<std::string> widenBigIntegers(std::string_view text) {
  // Text is copied only when a number needs widening; copied marks how much of the input is
  // already in out. For {"n":18446744073709551616} the number spans offsets 5 to 25, so the first
  // 25 characters and "e0" are appended, and the closing brace follows at the end.
  std::string out;
  std::size_t copied = 0;
  bool inText = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inText) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and digits inside strings are never altered.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inText = false;
      }
      continue;
    }
    if (c == '"') {
      inText = true;
      continue;
    }
    if (c != '-' && !isDigit(c)) continue;
    std::size_t end = i + 1;
    while (end < text.size() && isDigit(text[end])) ++end;
    // Such a number is passed over as a whole, so the digits after its point or exponent sign are
    // not examined as an integer of their own.
    if (end < text.size() && (text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
      // A fraction or an exponent already makes it floating point.
      ++end;
      while (end < text.size() && (isDigit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                   text[end] == 'E' || text[end] == '+' || text[end] == '-'))
        ++end;
    } else {
      std::int64_t n = 0;
      // Only the range error matters. A lone minus sign gives a different error and stays as it
      // is, for the parser to reject.
      if (std::from_chars(text.data() + i, text.data() + end, n).ec ==
          std::errc::result_out_of_range) {
        out.append(text.substr(copied, end - copied));
        out += "e0";
        copied = end;
      }
    }
    // The loop's own increment then lands on the first character after the number.
    i = end - 1;
  }
  // Zero can only mean that nothing was widened, since an out-of-range integer ends well past
  // offset 0.
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

// Folds ASCII letters only: "Id" equals "ID", while bytes outside A to Z have to match exactly.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::unexpected<platform::Error> typeError(const Value& value, std::string_view name,
                                           std::string_view type) {
  return platform::Fail(fmt::format("json: cannot unmarshal {} into field {} of type {}",
                                    JSONKind(value), name, type));
}

}  // namespace

platform::Result<std::string> EncodeJSON(const Value::Object& object) {
  std::string out;
  if (auto status = appendObject(out, object); !status) return platform::Fail(status.error());
  return out;
}

platform::Result<std::string> EncodeJSON(const Value::Object& object,
                                         const std::function<bool(const std::string&)>& keep) {
  std::string out;
  if (auto status = appendObject(out, object, &keep); !status)
    return platform::Fail(status.error());
  return out;
}

// On failure, out keeps whatever was appended before the unsupported value, so the caller must
// discard it or cut it back; EncodeJSON avoids this by building its own string.
platform::Status AppendJSON(std::string& out, const Value& value) {
  return appendValue(out, value);
}

platform::Result<Value> DecodeJSON(std::string_view text) {
  // A parser sets up its buffers on first use and keeps them for the next
  // document; one per thread spares that on every answer. Nothing of the
  // document outlives this call, as the answer is copied out below.
  thread_local simdjson::dom::parser parser;
  // simdjson reads in blocks past the end of the text, so the input is copied into a buffer with
  // the padding it requires.
  const simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto error = parser.parse(padded).get(root)) {
    // Only a refused number is worth a second reading, and only one that
    // widening changes; otherwise the first error stands.
    std::optional<std::string> widened;
    if (error == simdjson::NUMBER_ERROR) widened = widenBigIntegers(text);
    if (!widened) return platform::Fail(fmt::format("json: {}", simdjson::error_message(error)));
    // This buffer may go away before fromElement runs, because the parsed elements refer to the
    // parser's own storage and not to the input.
    const simdjson::padded_string again(*widened);
    if (parser.parse(again).get(root))
      return platform::Fail(fmt::format("json: {}", simdjson::error_message(error)));
  }
  return fromElement(root);
}

// The exact lookup comes first, so a differently cased twin cannot shadow it. Otherwise the first
// match in byte order wins: asking for "id" among "ID" and "Id" finds "ID". The pointer leads into
// the given object and is valid only while that entry exists.
const Value* JSONMember(const Value::Object& object, std::string_view name) {
  if (auto it = object.find(std::string(name)); it != object.end()) return &it->second;
  for (const auto& [key, value] : object)
    if (equalFold(key, name)) return &value;
  return nullptr;
}

std::string JSONKind(const Value& value) {
  if (value.IsNull()) return "null";
  if (value.Bool()) return "bool";
  // Both number forms share one name, since JSON itself does not tell them apart. Record
  // attributes fall through to "object", which is also how they are written.
  if (value.Int() || value.Double()) return "number";
  if (value.String()) return "string";
  if (value.AsList()) return "array";
  return "object";
}

// The target is assigned only after the type check, so an absent, null or mistyped member leaves
// the caller's default in place; only the mistyped one is an error.
platform::Status DecodeText(const Value::Object& object, std::string_view name, std::string& out) {
  const Value* member = JSONMember(object, name);
  if (member == nullptr || member->IsNull()) return {};
  const std::string* text = member->String();
  if (text == nullptr) return typeError(*member, name, "string");
  out = *text;
  return {};
}

platform::Status DecodeInt(const Value::Object& object, std::string_view name, std::int64_t& out) {
  const Value* member = JSONMember(object, name);
  if (member == nullptr || member->IsNull()) return {};
  // A fraction, an exponent or a value beyond 64 signed bits decodes as a
  // floating-point number, and none of them fits an integer field.
  const std::int64_t* n = member->Int();
  // So 25 is accepted, while 25.0 and 1e3 are refused although their values are whole.
  if (n == nullptr) return typeError(*member, name, "int64");
  out = *n;
  return {};
}

platform::Status DecodeBool(const Value::Object& object, std::string_view name, bool& out) {
  const Value* member = JSONMember(object, name);
  if (member == nullptr || member->IsNull()) return {};
  // There is no conversion from other types: the string "true" and the number 1 are both errors.
  const bool* b = member->Bool();
  if (b == nullptr) return typeError(*member, name, "bool");
  out = *b;
  return {};
}

}  // namespace crmkit
