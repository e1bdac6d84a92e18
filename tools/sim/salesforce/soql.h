#pragma once

// The part of SOQL the job uses: SELECT fields FROM object, an optional WHERE
// of conditions joined by AND (field = literal, field != literal, field IN
// (literals), field NOT IN (literals)), and an optional LIMIT.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/json_out.h"
#include "sim/salesforce/schema.h"
#include "sim/salesforce/sf_error.h"
#include "sim/salesforce/store.h"

namespace sim {

struct SoqlFilter {
  int field = 0;
  bool negated = false;         // != or NOT IN
  std::vector<Value> literals;  // null, text or number; one for = and !=
};

struct SoqlQuery {
  const ObjectDef* object = nullptr;
  std::vector<int> fields;  // in the order selected
  std::vector<SoqlFilter> filters;
  std::optional<std::int64_t> limit;
};

// Salesforce's default limits, in characters: a whole statement, and one
// string literal of its WHERE clause.
inline constexpr std::size_t kMaxSoqlCharacters = 100000;
inline constexpr std::size_t kMaxSoqlLiteralCharacters = 4000;

// Errors are Salesforce's: MALFORMED_QUERY, INVALID_TYPE, INVALID_FIELD, each
// message pointing at the row and column of the fault. A statement or literal
// beyond its limit is MALFORMED_QUERY too.
// Objects and fields are the org's, `schema`, which the query points into.
std::expected<SoqlQuery, SfError> ParseSoql(std::string_view text, const Schema& schema);

// Positions of the matching records in creation order. Text compares without
// regard to ASCII case, like Salesforce's = on text fields; ids compare on
// their 15-character body. An equality or IN on a text, id or reference field
// is answered from the store's index; other filters are checked on its matches.
std::vector<std::size_t> RunSoql(const SoqlQuery& query, Store& store);

}  // namespace sim
