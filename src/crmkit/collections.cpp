/*
 * Turns Salesforce JSON answers into small structs by way of a simdjson document. Each of the two
 * public readers owns a parser, checks the kind of the root, then pulls members out through the
 * shared helpers, which all look names up with member. Elements and text views point into the
 * parser's memory, so the parser must outlive them and whatever is kept is copied out. The first
 * error ends the reading and no partial result is returned.
 */
#include "crmkit/collections.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "crmkit/json.h"
#include "platform/ascii.h"

namespace crmkit {
namespace {

namespace dom = simdjson::dom;

// The member `name`, matched exactly first, then ignoring ASCII case; null
// members count as absent.
std::optional<dom::element> member(dom::object object, std::string_view name) {
  // The first name that matches apart from case is only a candidate, since an exact match may
  // still follow. Looking for "Id", {"ID":"a","Id":"b"} gives "b", and {"ID":"a","Id":null} gives
  // nothing, because an exact null does not fall back to the candidate.
  std::optional<dom::element> folded;
  for (dom::key_value_pair field : object) {
    if (field.key == name) {
      if (field.value.is_null()) return std::nullopt;
      return field.value;
    }
    if (!folded && platform::ascii::EqualFold(field.key, name)) folded = field.value;
  }
  if (folded && folded->is_null()) return std::nullopt;
  return folded;
}

// Returned as std::unexpected so that it converts both to a Status and to any Result.
std::unexpected<platform::Error> kindError(std::string_view name, std::string_view want) {
  return platform::Fail(fmt::format("json: field {} is not a {}", name, want));
}

platform::Status readText(dom::object object, std::string_view name, std::string& out) {
  const auto value = member(object, name);
  // An absent member is a success that leaves `out` untouched, so the caller's initial value
  // serves as the default.
  if (!value) return {};
  std::string_view text;
  if (value->get_string().get(text) != simdjson::SUCCESS) return kindError(name, "string");
  out.assign(text);
  return {};
}

platform::Status readBool(dom::object object, std::string_view name, bool& out) {
  const auto value = member(object, name);
  if (!value) return {};
  // Nothing is converted: 1 or "true" in place of a flag is an error.
  if (value->get_bool().get(out) != simdjson::SUCCESS) return kindError(name, "bool");
  return {};
}

// A text member, or empty text when it is absent or of another kind: record
// values of a query are as lenient as the record type's text accessor.
std::string lenientText(dom::object object, std::string_view name) {
  const auto value = member(object, name);
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return {};
  return std::string(text);
}

// A field's value as the record type holds it: text, a number, a flag, or a
// list or object decoded whole.
platform::Result<std::optional<Value>> fieldValue(dom::object object, std::string_view name) {
  const auto value = member(object, name);
  // A success holding no value, which callers must tell apart from a failed Result.
  if (!value) return std::nullopt;
  // Each case has already settled the type, which is what permits the unchecked value_unsafe
  // calls. Null cannot reach the default branch, since member drops it.
  switch (value->type()) {
    case dom::element_type::STRING:
      return Value(std::string_view(value->get_string().value_unsafe()));
    case dom::element_type::INT64:
      return Value(value->get_int64().value_unsafe());
    case dom::element_type::BOOL:
      return Value(value->get_bool().value_unsafe());
    // simdjson reports UINT64 only for integers above the signed 64-bit range. They become doubles
    // and may lose digits: 9223372036854775809 turns into 9223372036854775808.
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      return Value(value->get_double().value_unsafe());
    default: {
      // Lists and objects are written back to text and read again by DecodeJSON, so nested values
      // are parsed twice.
      auto decoded = DecodeJSON(simdjson::minify(*value));
      if (!decoded) return platform::Fail(std::move(decoded.error()));
      return std::optional<Value>(std::move(*decoded));
    }
  }
}

platform::Result<dom::element> parse(dom::parser& parser, std::string_view data) {
  dom::element root;
  // The last argument lets simdjson copy the input into a padded buffer; it reads past the end of
  // the text, and `data` promises no such room. The root returned is valid only until the parser
  // is used again or destroyed.
  if (const auto error = parser.parse(data.data(), data.size(), true).get(root))
    return platform::Fail(fmt::format("json: {}", simdjson::error_message(error)));
  return root;
}

// On failure `out` may already hold the errors read so far, so the caller has to discard it.
platform::Status readErrors(dom::object object, std::vector<RecordError>& out) {
  const auto value = member(object, "errors");
  if (!value) return {};
  dom::array list;
  if (value->get_array().get(list) != simdjson::SUCCESS) return kindError("errors", "list");
  for (dom::element item : list) {
    dom::object fields;
    if (item.get_object().get(fields) != simdjson::SUCCESS) return kindError("errors", "object");
    RecordError error;
    if (auto status = readText(fields, "statusCode", error.statusCode); !status) return status;
    if (auto status = readText(fields, "message", error.message); !status) return status;
    if (const auto names = member(fields, "fields")) {
      dom::array nameList;
      if (names->get_array().get(nameList) != simdjson::SUCCESS) return kindError("fields", "list");
      for (dom::element name : nameList) {
        std::string_view text;
        if (name.get_string().get(text) != simdjson::SUCCESS) return kindError("fields", "string");
        error.fields.emplace_back(text);
      }
    }
    out.push_back(std::move(error));
  }
  return {};
}

}  // namespace

platform::Result<std::vector<RecordResult>> ParseCollectionResults(std::string_view data) {
  dom::parser parser;
  auto root = parse(parser, data);
  if (!root) return platform::Fail(root.error());
  dom::array list;
  if (root->get_array().get(list) != simdjson::SUCCESS)
    return platform::Fail("json: a collection answer must be a list of results");
  std::vector<RecordResult> results;
  results.reserve(list.size());
  for (dom::element item : list) {
    dom::object object;
    // A null item fails here, unlike in ParseKeyedPage, since dropping one would shift the later
    // results away from the records they answer for.
    if (item.get_object().get(object) != simdjson::SUCCESS)
      return platform::Fail("json: a collection result must be an object");
    RecordResult result;
    if (auto status = readText(object, "id", result.id); !status)
      return platform::Fail(status.error());
    if (auto status = readBool(object, "success", result.success); !status)
      return platform::Fail(status.error());
    // Presence is tested first because readBool cannot report it: an absent member leaves
    // `created` unset, while false is stored as false.
    if (member(object, "created")) {
      bool created = false;
      if (auto status = readBool(object, "created", created); !status)
        return platform::Fail(status.error());
      result.created = created;
    }
    if (auto status = readErrors(object, result.errors); !status)
      return platform::Fail(status.error());
    results.push_back(std::move(result));
  }
  return results;
}

std::string FormatRecordErrors(const std::vector<RecordError>& errors) {
  if (errors.empty()) return "no error given";
  std::string out;
  for (const RecordError& error : errors) {
    // Testing the text instead of an index works because each error writes at least ": ", even
    // when its code and message are both empty.
    if (!out.empty()) out += "; ";
    out += error.statusCode;
    out += ": ";
    out += error.message;
    if (!error.fields.empty()) out += fmt::format(" (fields: {})", fmt::join(error.fields, ", "));
  }
  return out;
}

platform::Result<KeyedPage> ParseKeyedPage(std::string_view data, std::string_view keyField,
                                           std::span<const std::string_view> otherFields) {
  dom::parser parser;
  auto root = parse(parser, data);
  if (!root) return platform::Fail(root.error());
  dom::object object;
  if (root->get_object().get(object) != simdjson::SUCCESS)
    return platform::Fail("json: a query answer must be an object");
  KeyedPage page;
  if (auto status = readBool(object, "done", page.done); !status)
    return platform::Fail(status.error());
  if (auto status = readText(object, "nextRecordsUrl", page.nextRecordsURL); !status)
    return platform::Fail(status.error());
  const auto records = member(object, "records");
  // A page without records is a success with an empty list; `done` and the next address are still
  // filled in.
  if (!records) return page;
  dom::array list;
  if (records->get_array().get(list) != simdjson::SUCCESS) return kindError("records", "list");
  page.records.reserve(list.size());
  for (dom::element item : list) {
    dom::object record;
    // Null records are skipped, so the page may hold fewer records than the list has items.
    if (item.is_null()) continue;
    if (item.get_object().get(record) != simdjson::SUCCESS)
      return platform::Fail("json: a query record must be an object");
    KeyedRecord keyed{lenientText(record, "Id"), lenientText(record, keyField)};
    keyed.values.reserve(otherFields.size());
    // One entry is pushed per field, present or not, so values[i] belongs to otherFields[i].
    for (std::string_view field : otherFields) {
      auto value = fieldValue(record, field);
      if (!value) return platform::Fail(std::move(value.error()));
      keyed.values.push_back(std::move(*value));
    }
    page.records.push_back(std::move(keyed));
  }
  return page;
}

}  // namespace crmkit
