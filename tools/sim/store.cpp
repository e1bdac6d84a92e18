/*
 * Keeps Salesforce-like records in memory, grouped by object name, and answers refused writes with
 * Salesforce-style errors. Create and Update both run the incoming fields through Validate, which
 * converts each value and then checks uniqueness, and they touch the stored records only once that
 * has succeeded. Upsert looks for a record by key value and hands over to one of those two. Reads
 * go through Records, which Find and the uniqueness check scan from start to end. Nothing here
 * takes a lock, so callers must keep writes apart from other access.
 */
#include "sim/store.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/timestamp.h"
#include "sim/ids.h"
#include "sim/text.h"

namespace sim {
namespace {

// The trailing "Z" is cut off so that milliseconds and a numeric offset can follow: 0 seconds and
// 7 millis give "1970-01-01T00:00:00.007+0000". `millis` must lie in 0 to 999, as {:03} pads but
// does not cut.
std::string FormatUtcMillis(std::int64_t seconds, int millis) {
  platform::Timestamp t;
  t.seconds = seconds;
  std::string text = platform::FormatRfc3339Seconds(t);  // ends in "Z"
  text.pop_back();
  return fmt::format("{}.{:03}+0000", text, millis);
}

std::string NowText() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return FormatUtcMillis(ms / 1000, static_cast<int>(ms % 1000));
}

// Jackson's token names, which Salesforce shows in its parser errors.
std::string TokenName(const Value& value) {
  if (std::holds_alternative<std::string>(value)) return "VALUE_STRING";
  if (std::holds_alternative<std::int64_t>(value)) return "VALUE_NUMBER_INT";
  if (std::holds_alternative<double>(value)) return "VALUE_NUMBER_FLOAT";
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "VALUE_TRUE" : "VALUE_FALSE";
  return "VALUE_NULL";
}

// A string comes back bare, without JSON quotes or escapes; other values come back as their JSON
// text.
std::string PlainText(const Value& value) {
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  std::string out;
  AppendValue(out, value);
  return out;
}

SfError ParserError(std::string_view type, const Value& value) {
  return {400, "JSON_PARSER_ERROR",
          fmt::format("Cannot deserialize instance of {} from {} value {} or request may be "
                      "missing a required field",
                      type, TokenName(value), PlainText(value))};
}

bool IsNull(const Value& value) { return std::holds_alternative<std::monostate>(value); }

}  // namespace

// Integer division drops what is below a millisecond instead of rounding it: 123,999,999 nanos
// become .123. Text that does not parse gives nullopt, which Convert turns into a parser error.
std::optional<std::string> NormalizeDateTime(std::string_view rfc3339) {
  auto t = platform::ParseRfc3339(rfc3339);
  if (!t) return std::nullopt;
  return FormatUtcMillis(t->seconds, t->nanos / 1'000'000);
}

// Turns one incoming value into the form the store keeps, or into the error for the request. It
// only reads the store, to resolve references. Null passes for every field kind, which is how a
// field gets cleared.
std::expected<Value, SfError> Store::Convert(const FieldDef& field, const Value& value) const {
  // Built in place: g++ 12 with the sanitizers warns that a moved-in empty
  // variant "may be used uninitialized".
  const auto null = [] { return std::expected<Value, SfError>(std::in_place); };
  if (IsNull(value)) return null();
  switch (field.kind) {
    case FieldKind::kText: {
      // Numbers and booleans are accepted here too and kept as text, so the number 42 is stored as
      // "42".
      std::string text = PlainText(value);
      // Salesforce keeps no empty text: it stores null.
      if (text.empty()) return null();
      // The limit counts code points, not bytes, so a letter that takes two bytes in UTF-8 uses up
      // one.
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
      // The value keeps its integer or floating type. A number sent as a string, such as "5", is
      // refused.
      if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value)) {
        return value;
      }
      return std::unexpected(ParserError("double", value));
    case FieldKind::kDateTime: {
      const std::string* text = std::get_if<std::string>(&value);
      if (text == nullptr) return std::unexpected(ParserError("datetime", value));
      if (text->empty()) return null();
      auto normal = NormalizeDateTime(*text);
      if (!normal) return std::unexpected(ParserError("datetime", value));
      return Value{std::move(*normal)};
    }
    case FieldKind::kReference: {
      const std::string* text = std::get_if<std::string>(&value);
      if (text != nullptr && text->empty()) return null();
      std::string shown = PlainText(value);
      // The null check must come first, as the right side dereferences `text`.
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
      // With no object to look in, only the form and prefix of the id are checked. The checksum is
      // computed anew from the id's body, so the stored id does not depend on the suffix it came
      // with.
      if (field.referenceObject.empty()) {
        std::string id15(IdBody(*text));
        return Value{id15 + IdChecksum(id15)};
      }
      // The target must already be in the store. `referenceObject` must name an object that
      // FindObject knows, since the result is dereferenced unchecked. The target's own id is
      // stored, not the spelling received.
      const Record* target = Find(*FindObject(field.referenceObject), *text);
      if (target == nullptr) {
        return std::unexpected(SfError{
            400, "INVALID_CROSS_REFERENCE_KEY", "invalid cross reference id", {field.name}});
      }
      return Value{target->id};
    }
    case FieldKind::kId:
      break;
  }
  return std::unexpected(ParserError("id", value));
}

// Gives pairs of field index and converted value, at most one per field, and stops at the first
// error. `selfId` is the stored id of the record being updated, or empty for a new one.
std::expected<Store::Changes, SfError> Store::Validate(const ObjectDef& object,
                                                       const FieldValues& fields,
                                                       std::string_view selfId) const {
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
    // Conversion runs before an earlier occurrence is dropped, so a bad value fails the request
    // even when a later one would have replaced it.
    auto converted = Convert(field, value);
    if (!converted) return std::unexpected(converted.error());
    // A later occurrence of the same field wins, as with JSON objects.
    std::erase_if(changes, [&](const auto& c) { return c.first == index; });
    changes.emplace_back(index, std::move(*converted));
  }
  // Checked after the loop, so that a value replaced by a later occurrence cannot count as a
  // duplicate.
  if (auto duplicate = CheckUnique(object, changes, selfId)) return std::unexpected(*duplicate);
  return changes;
}

// Compares text without regard to case, so "ABC" collides with "abc". Nulls and numbers are
// skipped, so many records may leave a unique field empty. The record named by `selfId` is passed
// over, which lets an update send its own value again.
std::optional<SfError> Store::CheckUnique(const ObjectDef& object, const Changes& changes,
                                          std::string_view selfId) const {
  for (const auto& [index, value] : changes) {
    const std::string* text = std::get_if<std::string>(&value);
    if (!object.fields[index].unique || text == nullptr) continue;
    for (const Record& other : Records(object)) {
      const std::string* existing = std::get_if<std::string>(&other.values[index]);
      if (other.id != selfId && existing != nullptr && EqualsIgnoreCase(*existing, *text)) {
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

std::expected<std::string, SfError> Store::Create(const ObjectDef& object,
                                                  const FieldValues& fields) {
  auto changes = Validate(object, fields, "");
  if (!changes) return std::unexpected(changes.error());
  // Taken only after validation, so a refused create uses up no number. The first record of an
  // object gets serial 1, which an auto-number name shows as its prefix and 00001.
  std::uint64_t serial = ++serials_[object.name];
  Record record{MakeId(object.keyPrefix, serial), std::vector<Value>(object.fields.size())};
  std::string now = NowText();
  record.values[kIdField] = record.id;
  if (!object.autoNumberPrefix.empty()) {
    record.values[kNameField] = fmt::format("{}{:05}", object.autoNumberPrefix, serial);
  }
  record.values[kCreatedDateField] = now;
  record.values[kLastModifiedDateField] = now;
  record.values[kSystemModstampField] = now;
  // Given values go in after the generated ones and before the name fallback below, which must see
  // whether a name was given.
  for (auto& [index, value] : *changes) record.values[index] = std::move(value);
  if (object.autoNumberPrefix.empty() && IsNull(record.values[kNameField])) {
    record.values[kNameField] = record.id;  // Salesforce names unnamed records by their id
  }
  auto& list = records_[object.name];
  list.push_back(std::move(record));
  return list.back().id;
}

std::optional<SfError> Store::Update(const ObjectDef& object, std::string_view id,
                                     const FieldValues& fields) {
  // Looked up before validation, so an unknown id gives 404 even when the fields are wrong too.
  Record* record = FindMutable(object, id);
  if (record == nullptr) {
    return SfError{404, "NOT_FOUND", "The requested resource does not exist"};
  }
  // Passes the stored id rather than the caller's, because CheckUnique compares ids exactly while
  // Find matches on the id's body alone.
  auto changes = Validate(object, fields, record->id);
  if (!changes) return changes.error();
  for (auto& [index, value] : *changes) record->values[index] = std::move(value);
  std::string now = NowText();
  record->values[kLastModifiedDateField] = now;
  record->values[kSystemModstampField] = now;
  return std::nullopt;
}

// Finds records whose text in `field`, an index into the object's fields, equals `value` ignoring
// case. No match creates a record, one updates it, and several are refused with status 300.
std::expected<UpsertResult, SfError> Store::Upsert(const ObjectDef& object, int field,
                                                   std::string_view value,
                                                   const FieldValues& fields) {
  const FieldDef& key = object.fields[field];
  for (const auto& [name, given] : fields) {
    const std::string* text = std::get_if<std::string>(&given);
    // The body may repeat the key only as a string equal to the URL's value, ignoring case. A null
    // or a number is refused, even 42 against "42".
    if (EqualsIgnoreCase(name, key.name) && (text == nullptr || !EqualsIgnoreCase(*text, value))) {
      return std::unexpected(SfError{
          400,
          "INVALID_FIELD",
          fmt::format("The value of {} in the request body does not match the value in the URL",
                      key.name),
          {key.name}});
    }
  }
  std::vector<const Record*> matches;
  for (const Record& record : Records(object)) {
    const std::string* existing = std::get_if<std::string>(&record.values[field]);
    if (existing != nullptr && EqualsIgnoreCase(*existing, value)) matches.push_back(&record);
  }
  if (matches.size() > 1) {
    return std::unexpected(
        SfError{300, "MULTIPLE_CHOICES",
                fmt::format("More than one record found for external id field {} with value {}",
                            key.name, value)});
  }
  if (matches.size() == 1) {
    std::string id = matches.front()->id;
    if (auto error = Update(object, id, fields)) return std::unexpected(*error);
    return UpsertResult{id, false};
  }
  FieldValues withKey = fields;
  // Added last so that it wins in Validate: with "abc" in the URL and "ABC" in the body, "abc" is
  // stored.
  withKey.emplace_back(key.name, Value{std::string(value)});
  auto id = Create(object, withKey);
  if (!id) return std::unexpected(id.error());
  return UpsertResult{*id, true};
}

// Compares only the bodies of the ids, so a differing checksum suffix does not matter. The pointer
// leads into the object's vector and may dangle after the next Create or Clear.
const Record* Store::Find(const ObjectDef& object, std::string_view id) const {
  if (!LooksLikeId(id)) return nullptr;
  for (const Record& record : Records(object)) {
    if (IdBody(record.id) == IdBody(id)) return &record;
  }
  return nullptr;
}

Record* Store::FindMutable(const ObjectDef& object, std::string_view id) {
  // The cast is allowed because the records themselves are not const; only Find's signature adds
  // that.
  return const_cast<Record*>(Find(object, id));
}

const std::vector<Record>& Store::Records(const ObjectDef& object) const {
  // Static, so that the reference returned for an object without records stays valid after the
  // call.
  static const std::vector<Record> kNone;
  auto it = records_.find(object.name);
  return it == records_.end() ? kNone : it->second;
}

// Both maps go together: serials restart at 1, and the ids made from them would repeat those of
// any records left behind.
void Store::Clear() {
  records_.clear();
  serials_.clear();
}

}  // namespace sim
