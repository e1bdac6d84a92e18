#include "sim/salesforce/salesforce.h"

#include <fmt/format.h>

#include "platform/json_writer.h"
#include "sim/random.h"

namespace sim {

Salesforce::Salesforce(SalesforceConfig config) : config_(std::move(config)) {}

void Salesforce::Reset(const Inventory& inventory) {
  store_.Clear();
  writes_ = 0;
  cursors_.clear();
  cursorOrder_.clear();
  // The seeded records are there before any rule.
  store_.SetRefusalRules({});
  const ObjectDef& atera = *FindObject(kAteraObject);
  for (const AteraData& a : inventory.ateras) {
    FieldValues fields{{"Name", a.name},
                       {"Vendor_Serial_Number__c", a.serialNumber},
                       {"Customer_Name__c", a.customer}};
    // Seed data is generated to fit the schema; a failure here is a generator bug.
    if (!store_.Create(atera, fields)) std::abort();
  }
  store_.SetRefusalRules(config_.refusals);
}

void Salesforce::KeepSession(const std::string& session) {
  sessions_.insert(session);
  if (config_.sessionLifetimeSeconds > 0)
    sessionEnds_[session] =
        std::chrono::steady_clock::now() + std::chrono::seconds(config_.sessionLifetimeSeconds);
}

std::optional<SfError> Salesforce::LockedRow(std::string_view id) {
  const Selection& chosen = config_.lockRow;
  if (chosen.Empty()) return std::nullopt;
  ++writes_;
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
    if (i != dot && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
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
    AppendValue(out, record.values[field]);
  }
  out += '}';
  return out;
}

}  // namespace sim
