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
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/json_out.h"
#include "sim/salesforce/schema.h"
#include "sim/salesforce/sf_error.h"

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

// A rule that refuses any write leaving field set to value, the way an
// organisation's validation rule would.
struct RefusalRule {
  std::string object;  // empty: every object
  std::string field;
  std::string value;  // compared with the stored text, exactly
};

// Salesforce's form of a date-time: UTC with milliseconds, "2024-03-05T13:07:09.000+0000".
std::optional<std::string> NormalizeDateTime(std::string_view rfc3339);

class Store {
 public:
  // The org's objects, which outlive the store.
  explicit Store(const Schema& schema) : schema_(&schema) {}

  std::expected<std::string, SfError> Create(const ObjectDef& object, const FieldValues& fields);
  std::optional<SfError> Update(const ObjectDef& object, std::string_view id,
                                const FieldValues& fields);
  // field must be an external-id field of object.
  std::expected<UpsertResult, SfError> Upsert(const ObjectDef& object, int field,
                                              std::string_view value, const FieldValues& fields);

  // id in its 15- or 18-character form.
  const Record* Find(const ObjectDef& object, std::string_view id) const;
  // Positions (in Records) of the records whose field equals one of values,
  // in creation order: text without regard to ASCII case, ids and references
  // on their 15-character body. Each field is indexed on its first lookup and
  // kept up to date from then on, so a lookup never scans the records. The
  // field must be of kind text, id or reference.
  std::vector<std::size_t> FindEqual(const ObjectDef& object, int field,
                                     const std::vector<std::string_view>& values);
  // In creation order.
  const std::vector<Record>& Records(const ObjectDef& object) const;
  // Records created or updated since the last Clear(), or since the count was
  // last forgotten; a write rolled back no longer counts.
  std::uint64_t written() const { return written_; }
  void ForgetWritten() { written_ = 0; }
  void Clear();
  // Takes back the records of a copy made earlier, but keeps the id serials
  // as they are now: an id handed out once is never handed out again.
  void RollBackTo(Store earlier);
  void SetRefusalRules(std::vector<RefusalRule> rules) { rules_ = std::move(rules); }

 private:
  using Changes = std::vector<std::pair<int, Value>>;
  // Record positions by index key, in creation order.
  using FieldIndex = std::unordered_map<std::string, std::vector<std::size_t>>;
  struct Table {
    std::vector<Record> records;
    std::unordered_map<std::string, std::size_t> byId;  // by 15-character body
    std::map<int, FieldIndex> indexes;
    std::uint64_t serial = 0;
  };

  std::expected<Changes, SfError> Validate(const ObjectDef& object, const FieldValues& fields,
                                           std::string_view selfId);
  std::expected<Value, SfError> Convert(const FieldDef& field, const Value& value) const;
  std::optional<SfError> CheckUnique(const ObjectDef& object, const Changes& changes,
                                     std::string_view selfId);
  std::optional<SfError> CheckRules(const ObjectDef& object, const std::vector<Value>& values,
                                    const Changes& changes) const;
  Table& TableOf(const ObjectDef& object);
  FieldIndex& IndexOf(const ObjectDef& object, int field);
  void Unindex(const ObjectDef& object, Table& table, int field, const Value& value,
               std::size_t position);
  void Reindex(const ObjectDef& object, Table& table, int field, const Value& value,
               std::size_t position);

  const Schema* schema_;
  std::map<std::string, Table, std::less<>> tables_;
  std::vector<RefusalRule> rules_;
  std::uint64_t written_ = 0;
};

// The key under which an index keeps a value of field: text folded to lower
// case, ids cut to their 15-character body; none for null and other kinds.
std::optional<std::string> IndexKey(const FieldDef& field, const Value& value);

}  // namespace sim
