/*
 * Keeps the simulated org's records in memory, one table per object, and puts writes through
 * checks in a fixed order. Create and Update both go through Validate, which resolves field names,
 * converts the values and looks for duplicates, and then through CheckRules; records change only
 * when both have passed. Upsert chooses between the two after a FindEqual lookup. Records are
 * appended and keep their positions, so byId and the field indexes store positions, and a write
 * must keep the built indexes in step.
 */
#include "sim/salesforce/store.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/timestamp.h"
#include "sim/salesforce/ids.h"
#include "sim/text.h"

namespace sim {
namespace {

// Swaps the closing "Z" for three-digit milliseconds and a numeric offset: "2024-03-05T13:07:09Z"
// with 7 becomes "2024-03-05T13:07:09.007+0000". millis must lie in 0 to 999 for the width to
// hold.
std::string FormatUtcMillis(std::int64_t seconds, int millis) {
  platform::Timestamp t;
  t.seconds = seconds;
  std::string text = platform::FormatRFC3339Seconds(t);  // ends in "Z"
  text.pop_back();
  return fmt::format("{}.{:03}+0000", text, millis);
}

std::string NowText() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Formatting costs more than the rest of a write; many writes share a millisecond.
  thread_local std::int64_t lastMs = -1;
  // The cache is per thread and so needs no lock; the -1 above makes the first call on each thread
  // format.
  thread_local std::string lastText;
  if (ms != lastMs) {
    lastMs = ms;
    lastText = FormatUtcMillis(ms / 1000, static_cast<int>(ms % 1000));
  }
  return lastText;
}

// Jackson's token names, which Salesforce shows in its parser errors.
std::string TokenName(const Value& value) {
  if (std::holds_alternative<std::string>(value)) return "VALUE_STRING";
  if (std::holds_alternative<std::int64_t>(value)) return "VALUE_NUMBER_INT";
  if (std::holds_alternative<double>(value)) return "VALUE_NUMBER_FLOAT";
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "VALUE_TRUE" : "VALUE_FALSE";
  return "VALUE_NULL";
}

std::string PlainText(const Value& value) {
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  std::string out;
  AppendValue(out, value);
  return out;
}

SfError DeserializeError(std::string_view type, const Value& value) {
  return {400, "JSON_PARSER_ERROR",
          fmt::format("Cannot deserialize instance of {} from {} value {} or request may be "
                      "missing a required field",
                      type, TokenName(value), PlainText(value))};
}

bool IsNull(const Value& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace

// Lookups and index upkeep must both use this function, since values count as equal when their
// keys are. On a text field "AB-1" and "ab-1" share the key "ab-1"; on a reference field the 15-
// and 18-character forms of an id share one. A value without a key is left out of the index.
std::optional<std::string> IndexKey(const FieldDef& field, const Value& value) {
  const std::string* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::nullopt;
  switch (field.kind) {
    case FieldKind::kText:
      return ToLowerAscii(*text);
    case FieldKind::kId:
    case FieldKind::kReference:
      return std::string(IdBody(*text));
    default:
      return std::nullopt;
  }
}

std::optional<std::string> NormalizeDateTime(std::string_view rfc3339) {
  auto t = platform::ParseRFC3339(rfc3339);
  if (!t) return std::nullopt;
  return FormatUtcMillis(t->seconds, t->nanos / 1'000'000);
}

// Turns a request value into the form the store keeps, or into the error for the caller. Null
// passes for every kind before the switch, so clearing a field needs no case of its own.
std::expected<Value, SfError> Store::Convert(const FieldDef& field, const Value& value) const {
  // Built in place: g++ 12 with the sanitizers warns that a moved-in empty
  // variant "may be used uninitialized".
  const auto null = [] { return std::expected<Value, SfError>(std::in_place); };
  if (IsNull(value)) return null();
  switch (field.kind) {
    case FieldKind::kText: {
      std::string text = PlainText(value);
      // Salesforce keeps no empty text: it stores null.
      if (text.empty()) return null();
      // The length is compared in code points, not bytes, so "é" uses up one character although
      // UTF-8 needs two bytes for it.
      if (CodePoints(text) > static_cast<std::size_t>(field.length)) {
        return std::unexpected(SfError{400,
                                       "STRING_TOO_LONG",
                                       fmt::format("{}: data value too large: {} (max length={})",
                                                   field.label, text, field.length),
                                       {field.name}});
      }
      return Value{std::move(text)};
    }
    case FieldKind::kNumber:
      // A decimal, however it was written: 5 is kept, and answered, as 5.0.
      if (const std::int64_t* whole = std::get_if<std::int64_t>(&value))
        return Value{static_cast<double>(*whole)};
      if (std::holds_alternative<double>(value)) return value;
      return std::unexpected(DeserializeError("double", value));
    case FieldKind::kDateTime: {
      const std::string* text = std::get_if<std::string>(&value);
      if (text == nullptr) return std::unexpected(DeserializeError("datetime", value));
      if (text->empty()) return null();
      auto normal = NormalizeDateTime(*text);
      if (!normal) return std::unexpected(DeserializeError("datetime", value));
      return Value{std::move(*normal)};
    }
    case FieldKind::kReference: {
      const std::string* text = std::get_if<std::string>(&value);
      if (text != nullptr && text->empty()) return null();
      std::string shown = PlainText(value);
      // The checks go from form to target: id-shaped text, then the prefix, then the record
      // itself. Each has its own error code, so another order would change which one the caller
      // sees.
      if (text == nullptr || !LooksLikeId(*text)) {
        return std::unexpected(
            SfError{400,
                    "MALFORMED_ID",
                    fmt::format("{}: id value of incorrect type: {}", field.label, shown),
                    {field.name}});
      }
      if (!StartsWith(*text, field.referencePrefix)) {
        return std::unexpected(
            SfError{400,
                    "FIELD_INTEGRITY_EXCEPTION",
                    fmt::format("{}: id value of incorrect type: {}", field.label, shown),
                    {field.name}});
      }
      // Without a named object there is no table to look in, so form and prefix are all that is
      // checked. Appending the checksum stores a 15-character id as 18 characters.
      if (field.referenceObject.empty()) {
        std::string id15(IdBody(*text));
        return Value{id15 + IdChecksum(id15)};
      }
      const Record* target = Find(*schema_->Find(field.referenceObject), *text);
      if (target == nullptr) {
        return std::unexpected(SfError{
            400, "INVALID_CROSS_REFERENCE_KEY", "invalid cross reference id", {field.name}});
      }
      return Value{target->id};
    }
    case FieldKind::kId:
      break;
  }
  return std::unexpected(DeserializeError("id", value));
}

// The first failing field ends the check, in body order; uniqueness comes last because it needs
// the converted values. selfId is the record being updated, empty for a new one. The result pairs
// field indexes with values ready to store. Not const, because CheckUnique may build an index.
std::expected<Store::Changes, SfError> Store::Validate(const ObjectDef& object,
                                                       const FieldValues& fields,
                                                       std::string_view selfId) {
  Changes changes;
  for (const auto& [name, value] : fields) {
    int index = FindField(object, name);
    if (index < 0) {
      return std::unexpected(
          SfError{400, "INVALID_FIELD",
                  fmt::format("No such column '{}' on sobject of type {}", name, object.name)});
    }
    const FieldDef& field = object.fields[index];
    if (!field.writable) {
      return std::unexpected(SfError{
          400,
          "INVALID_FIELD_FOR_INSERT_UPDATE",
          fmt::format("Unable to create/update fields: {}. Please check the security settings of "
                      "this field and verify that it is read/write for your profile or "
                      "permission set.",
                      field.name),
          {field.name}});
    }
    auto converted = Convert(field, value);
    if (!converted) return std::unexpected(converted.error());
    // A later occurrence of the same field wins, as with JSON objects.
    std::erase_if(changes, [&](const auto& c) { return c.first == index; });
    changes.emplace_back(index, std::move(*converted));
  }
  if (auto duplicate = CheckUnique(object, changes, selfId)) return std::unexpected(*duplicate);
  return changes;
}

// Goes through the index, so on a text field case does not tell values apart: with "AB-1" stored,
// "ab-1" is refused. Nulls are skipped, so several records may leave a unique field empty.
std::optional<SfError> Store::CheckUnique(const ObjectDef& object, const Changes& changes,
                                          std::string_view selfId) {
  for (const auto& [index, value] : changes) {
    const std::string* text = std::get_if<std::string>(&value);
    if (!object.fields[index].unique || text == nullptr) continue;
    for (std::size_t position : FindEqual(object, index, {*text})) {
      const Record& other = Records(object)[position];
      // An update that repeats the record's own value finds the record itself, which is no
      // duplicate; the empty selfId of a create equals no stored id.
      if (other.id != selfId) {
        return SfError{
            400,
            "DUPLICATE_VALUE",
            fmt::format("duplicate value found: {} duplicates value on record with id: {}",
                        object.fields[index].name, other.id),
            {object.fields[index].name}};
      }
    }
  }
  return std::nullopt;
}

// Rules see the record as it would stand after the write: a changed value replaces the stored one,
// otherwise the stored one counts. So changing another field is refused too while the record holds
// a forbidden value. Null never matches, and a rule for a field this object lacks is passed over.
std::optional<SfError> Store::CheckRules(const ObjectDef& object, const std::vector<Value>& values,
                                         const Changes& changes) const {
  for (const RefusalRule& rule : rules_) {
    if (!rule.object.empty() && !EqualsIgnoreCase(rule.object, object.name)) continue;
    int index = FindField(object, rule.field);
    if (index < 0) continue;
    const Value* value = &values[index];
    for (const auto& [changed, to] : changes) {
      if (changed == index) value = &to;
    }
    if (IsNull(*value) || PlainText(*value) != rule.value) continue;
    return SfError{400,
                   "FIELD_CUSTOM_VALIDATION_EXCEPTION",
                   fmt::format("{} may not be {}", object.fields[index].label, rule.value),
                   {object.fields[index].name}};
  }
  return std::nullopt;
}

Store::Table& Store::TableOf(const ObjectDef& object) {
  auto it = tables_.find(object.name);
  if (it == tables_.end()) it = tables_.emplace(object.name, Table{}).first;
  return it->second;
}

// The first call for a field reads all records once; later calls return the kept index. Positions
// go in ascending, so the lists start out sorted, which Reindex and FindEqual count on.
Store::FieldIndex& Store::IndexOf(const ObjectDef& object, int field) {
  Table& table = TableOf(object);
  auto it = table.indexes.find(field);
  if (it != table.indexes.end()) return it->second;
  FieldIndex& index = table.indexes[field];
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    if (auto key = IndexKey(object.fields[field], table.records[i].values[field])) {
      index[*key].push_back(i);
    }
  }
  return index;
}

// Needs the old value, whose key tells which list holds the position, so it runs before the value
// is overwritten. An index not built yet needs nothing: IndexOf will read the current values when
// first asked.
void Store::Unindex(const ObjectDef& object, Table& table, int field, const Value& value,
                    std::size_t position) {
  auto index = table.indexes.find(field);
  if (index == table.indexes.end()) return;
  auto key = IndexKey(object.fields[field], value);
  if (!key) return;
  auto list = index->second.find(*key);
  if (list == index->second.end()) return;
  std::erase(list->second, position);
  if (list->second.empty()) index->second.erase(list);
}

void Store::Reindex(const ObjectDef& object, Table& table, int field, const Value& value,
                    std::size_t position) {
  auto index = table.indexes.find(field);
  if (index == table.indexes.end()) return;
  auto key = IndexKey(object.fields[field], value);
  if (!key) return;
  // An update can move an old record into a list, so it goes to its sorted place: position 2 put
  // into [0, 4] gives [0, 2, 4].
  std::vector<std::size_t>& list = index->second[*key];
  list.insert(std::lower_bound(list.begin(), list.end(), position), position);
}

std::vector<std::size_t> Store::FindEqual(const ObjectDef& object, int field,
                                          const std::vector<std::string_view>& values) {
  const FieldIndex& index = IndexOf(object, field);
  std::vector<std::size_t> out;
  for (std::string_view value : values) {
    auto key = IndexKey(object.fields[field], Value{std::string(value)});
    if (!key) continue;
    auto it = index.find(*key);
    if (it != index.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  // One value yields one list, already sorted. Several can share a key: on a text field "Ab" and
  // "AB" might both bring [1, 4], and [1, 4, 1, 4] is reduced to [1, 4].
  if (values.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// The checks come first and may refuse; the storing after them has no refusal left. The serial is
// raised in between, so a refused create uses up no id.
std::expected<std::string, SfError> Store::Create(const ObjectDef& object,
                                                  const FieldValues& fields) {
  auto changes = Validate(object, fields, "");
  if (!changes) return std::unexpected(changes.error());
  if (auto refused = CheckRules(object, std::vector<Value>(object.fields.size()), *changes)) {
    return std::unexpected(*refused);
  }
  Table& table = TableOf(object);
  std::uint64_t serial = ++table.serial;
  Record record{MakeId(object.keyPrefix, serial), std::vector<Value>(object.fields.size())};
  std::string now = NowText();
  record.values[kIdField] = record.id;
  if (!object.autoNumberPrefix.empty()) {
    record.values[kNameField] = fmt::format("{}{:05}", object.autoNumberPrefix, serial);
  }
  record.values[kCreatedDateField] = now;
  record.values[kLastModifiedDateField] = now;
  record.values[kSystemModstampField] = now;
  // Comes after the generated values, so what the caller gave overrides them; the fallback name
  // below has to wait for this loop.
  for (auto& [index, value] : *changes) record.values[index] = std::move(value);
  if (object.autoNumberPrefix.empty() && IsNull(record.values[kNameField])) {
    record.values[kNameField] = record.id;  // Salesforce names unnamed records by their id
  }
  ++written_;
  std::size_t position = table.records.size();
  table.byId.emplace(std::string(IdBody(record.id)), position);
  table.records.push_back(std::move(record));
  const Record& stored = table.records.back();
  for (auto& [field, index] : table.indexes) {
    if (auto key = IndexKey(object.fields[field], stored.values[field])) {
      index[*key].push_back(position);
    }
  }
  return stored.id;
}

std::optional<SfError> Store::Update(const ObjectDef& object, std::string_view id,
                                     const FieldValues& fields) {
  Table& table = TableOf(object);
  auto found = LooksLikeId(id) ? table.byId.find(std::string(IdBody(id))) : table.byId.end();
  if (found == table.byId.end()) {
    return SfError{404, "NOT_FOUND", "The requested resource does not exist"};
  }
  std::size_t position = found->second;
  auto changes = Validate(object, fields, table.records[position].id);
  if (!changes) return changes.error();
  Record& record = table.records[position];
  if (auto refused = CheckRules(object, record.values, *changes)) return refused;
  for (auto& [index, value] : *changes) {
    Unindex(object, table, index, record.values[index], position);
    record.values[index] = std::move(value);
    Reindex(object, table, index, record.values[index], position);
  }
  std::string now = NowText();
  record.values[kLastModifiedDateField] = now;
  record.values[kSystemModstampField] = now;
  ++written_;
  return std::nullopt;
}

// The body may repeat the key field, but only as text equal to the URL's value apart from ASCII
// case. No match creates, one match updates, and several are refused with status 300.
std::expected<UpsertResult, SfError> Store::Upsert(const ObjectDef& object, int field,
                                                   std::string_view value,
                                                   const FieldValues& fields) {
  const FieldDef& key = object.fields[field];
  for (const auto& [name, given] : fields) {
    const std::string* text = std::get_if<std::string>(&given);
    if (EqualsIgnoreCase(name, key.name) && (text == nullptr || !EqualsIgnoreCase(*text, value))) {
      return std::unexpected(SfError{
          400,
          "INVALID_FIELD",
          fmt::format("The value of {} in the request body does not match the value in the URL",
                      key.name),
          {key.name}});
    }
  }
  std::vector<std::size_t> matches = FindEqual(object, field, {value});
  if (matches.size() > 1) {
    return std::unexpected(
        SfError{300, "MULTIPLE_CHOICES",
                fmt::format("More than one record found for external id field {} with value {}",
                            key.name, value)});
  }
  if (matches.size() == 1) {
    std::string id = Records(object)[matches.front()].id;
    if (auto error = Update(object, id, fields)) return std::unexpected(*error);
    return UpsertResult{id, false};
  }
  // The key goes in last because Validate lets a later occurrence win: the new record gets the
  // URL's spelling even if the body used another case.
  FieldValues withKey = fields;
  withKey.emplace_back(key.name, Value{std::string(value)});
  auto id = Create(object, withKey);
  if (!id) return std::unexpected(id.error());
  return UpsertResult{*id, true};
}

// The pointer leads into the table's vector, so it holds only until the next Create on that
// object, which may move the records.
const Record* Store::Find(const ObjectDef& object, std::string_view id) const {
  if (!LooksLikeId(id)) return nullptr;
  auto table = tables_.find(object.name);
  if (table == tables_.end()) return nullptr;
  auto found = table->second.byId.find(std::string(IdBody(id)));
  return found == table->second.byId.end() ? nullptr : &table->second.records[found->second];
}

const std::vector<Record>& Store::Records(const ObjectDef& object) const {
  static const std::vector<Record> kNone;
  auto it = tables_.find(object.name);
  return it == tables_.end() ? kNone : it->second.records;
}

// Dropping the tables drops their serials too, so numbering starts again; the refusal rules stay.
void Store::Clear() {
  tables_.clear();
  written_ = 0;
}

void Store::RollBackTo(Store earlier) {
  // Present serials are put into the copy before it replaces this store. An object first written
  // after the copy was made gets an empty table there, just to carry its serial. Records, indexes
  // and the written count come from the copy together and so agree.
  for (const auto& [name, table] : tables_) earlier.tables_[name].serial = table.serial;
  *this = std::move(earlier);
}

}  // namespace sim
