// The Salesforce query page reader on arbitrary bodies.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "crmkit/answers_internal.h"
#include "crmkit/json.h"

namespace {

// Equal as JSON: numbers by value, whether they were read as integers or not.
bool sameJson(const crmkit::Value& a, const crmkit::Value& b) {
  const auto number = [](const crmkit::Value& v, double& out) {
    if (const auto* n = v.Int()) return out = static_cast<double>(*n), true;
    if (const auto* d = v.Double()) return out = *d, true;
    return false;
  };
  double x = 0, y = 0;
  if (number(a, x) || number(b, y)) return number(a, x) && number(b, y) && x == y;
  if (const auto* list = a.AsList()) {
    const auto* other = b.AsList();
    if (other == nullptr || other->size() != list->size()) return false;
    for (std::size_t i = 0; i < list->size(); ++i)
      if (!sameJson((*list)[i], (*other)[i])) return false;
    return true;
  }
  if (const auto* object = a.AsObject()) {
    const auto* other = b.AsObject();
    if (other == nullptr || other->size() != object->size()) return false;
    for (const auto& [name, member] : *object) {
      const auto it = other->find(name);
      if (it == other->end() || !sameJson(member, it->second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  crmkit::QueryResult page;
  if (!crmkit::DecodeQueryResult(body, page)) return 0;

  // A record read from a query can be written back: its fields encode, and the
  // text reads as the same values.
  for (const crmkit::SObject& record : page.Records) {
    const auto encoded = crmkit::EncodeJSON(record.fields);
    FUZZ_CHECK(encoded.has_value());
    const auto decoded = crmkit::DecodeJSON(*encoded);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(sameJson(*decoded, crmkit::Value(record.fields)));
  }
  return 0;
}
