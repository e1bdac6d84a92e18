/*
 * Sets up the simulated organisation and holds the rules its requests share. Reset brings the
 * store back to its seeded records, KeepSession and SessionValid together decide how long a login
 * lasts, and LockedRow picks the writes to refuse. RecordJson writes a stored record as JSON and
 * leaves doubles to JavaDouble.
 */
#include "sim/salesforce/salesforce.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/json_writer.h"
#include "sim/random.h"

namespace sim {

// Members are initialised in declaration order, so config_ must stay declared before schema_, and
// schema_ before store_. The parameter has been moved from, hence config_.withoutFields.
Salesforce::Salesforce(SalesforceConfig config)
    : config_(std::move(config)), schema_(config_.withoutFields), store_(schema_) {}

void Salesforce::Reset(const Inventory& inventory) {
  store_.Clear();
  writes_ = 0;
  // cursorSerial_ keeps counting, so a locator from before the reset cannot match a later cursor.
  // Sessions also survive.
  cursors_.clear();
  cursorOrder_.clear();
  // The seeded records are there before any rule.
  store_.SetRefusalRules({});
  const ObjectDef& atera = *schema_.Find(kAteraObject);
  for (const AteraData& a : inventory.ateras) {
    FieldValues fields{{"Name", a.name},
                       {"Vendor_Serial_Number__c", a.serialNumber},
                       {"Customer_Name__c", a.customer}};
    // An org left without one of these fields is seeded without it.
    std::erase_if(fields, [&](const auto& field) { return FindField(atera, field.first) < 0; });
    // Seed data is generated to fit the schema; a failure here is a generator bug.
    if (!store_.Create(atera, fields)) std::abort();
  }
  store_.ForgetWritten();
  store_.SetRefusalRules(config_.refusals);
}

void Salesforce::KeepSession(const std::string& session) {
  sessions_.insert(session);
  // With no lifetime set no end is stored, which SessionValid reads as a session that never ends.
  if (config_.sessionLifetimeSeconds > 0)
    sessionEnds_[session] =
        std::chrono::steady_clock::now() + std::chrono::seconds(config_.sessionLifetimeSeconds);
}

std::optional<SfError> Salesforce::LockedRow(std::string_view id) {
  const Selection& chosen = config_.lockRow;
  if (chosen.Empty()) return std::nullopt;
  // Writes are numbered only while a lockRow selection is set.
  ++writes_;
  // A write is hit when its number is listed or its draw falls below the share. The draw's inputs
  // are just the seed and the number, so a rerun refuses the same writes.
  const bool hit = chosen.requests.contains(writes_) ||
                   (chosen.share > 0 &&
                    Unit(Mix(config_.seed ^ Mix(0x10c4ULL * 0x1000003 + writes_))) < chosen.share);
  if (!hit) return std::nullopt;
  return SfError{
      400, "UNABLE_TO_LOCK_ROW",
      fmt::format("unable to obtain exclusive access to this record or 1 records: {}", id)};
}

bool Salesforce::SessionValid(std::string_view session) const {
  if (!sessions_.contains(session)) return false;
  const auto end = sessionEnds_.find(session);
  return end == sessionEnds_.end() || std::chrono::steady_clock::now() < end->second;
}

bool IsApiVersion(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the first dot is exempt, so "51.0" passes and "5.1.0" fails.
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::string JavaDouble(double value) {
  // Zero would otherwise take the exponent form below and come out as "0.0E0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back as the value: "d.ddde+XX".
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::string sign;
  if (text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  // std::stoi reads "+07" as 7, dropping the plus sign and the leading zero.
  const int exponent = std::stoi(std::string(text.substr(e + 1)));
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e-3 && magnitude < 1e7) {
    // Plain: at least one digit on each side of the point.
    std::string plain;
    if (exponent < 0) {
      // 0.0025 has digits "25" and exponent -3, so two zeros go in between.
      plain = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
      const std::size_t point = static_cast<std::size_t>(exponent) + 1;
      // Padding supplies the digit after the point: 5 has digits "5" and point 1, becomes "50" and
      // prints as "5.0".
      if (digits.size() < point + 1) digits.resize(point + 1, '0');
      plain = digits.substr(0, point) + "." + digits.substr(point);
    }
    return sign + plain;
  }
  // Ten million has the single digit "1", padded to "10" to give "1.0E7".
  if (digits.size() < 2) digits += '0';
  return fmt::format("{}{}.{}E{}", sign, digits.substr(0, 1), digits.substr(1), exponent);
}

std::string RecordJson(const ObjectDef& object, const Record& record, std::string_view version,
                       const std::vector<int>& fields) {
  std::string out = "{\"attributes\":{\"type\":";
  platform::json::AppendString(out, object.name);
  out += ",\"url\":";
  platform::json::AppendString(
      out, fmt::format("/services/data/{}/sobjects/{}/{}", version, object.name, record.id));
  out += '}';
  for (int field : fields) {
    out += ',';
    platform::json::AppendString(out, object.fields[field].name);
    out += ':';
    // The same index is used for the field's name and its value, so record.values must follow the
    // order of object.fields.
    const Value& value = record.values[field];
    if (const double* number = std::get_if<double>(&value)) {
      out += JavaDouble(*number);
    } else {
      AppendValue(out, value);
    }
  }
  out += '}';
  return out;
}

}  // namespace sim
