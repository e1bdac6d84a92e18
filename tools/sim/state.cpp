// What tests read back: the simulator's records, messages, counts and request
// log as one JSON document, and the inventory it serves.

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_writer.h"
#include "sim/json_out.h"
#include "sim/simulator.h"

namespace sim {
namespace {

template <class T, class Fn>
std::string Array(const std::vector<T>& items, Fn element) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += element(items[i]);
  }
  out += ']';
  return out;
}

std::string LoggedJson(const LoggedRequest& r) {
  JsonObject headers;
  std::string_view rest = r.headers;
  while (!rest.empty()) {
    std::size_t nameEnd = rest.find('\n');
    std::size_t valueEnd = rest.find('\n', nameEnd + 1);
    headers.Str(rest.substr(0, nameEnd), rest.substr(nameEnd + 1, valueEnd - nameEnd - 1));
    rest.remove_prefix(valueEnd + 1);
  }
  return JsonObject()
      .Int("number", static_cast<std::int64_t>(r.number))
      .Int("connection", static_cast<std::int64_t>(r.connection))
      .Str("method", r.method)
      .Str("target", r.target)
      .Int("status", r.status)
      .Str("fault", r.fault)
      .Raw("headers", headers.Finish())
      .Str("body", r.body)
      .Finish();
}

}  // namespace

std::string Simulator::StateJson() const {
  std::lock_guard lock(mutex_);
  JsonObject faults;
  for (std::string_view kind : {"error", "drop", "cut", "slow", "delay"}) {
    auto it = faultCounts_.find(kind);
    faults.Int(kind, it == faultCounts_.end() ? 0 : static_cast<std::int64_t>(it->second));
  }
  JsonObject records;
  for (const ObjectDef& object : salesforce_.schema().objects()) {
    std::vector<int> all(object.fields.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    records.Raw(object.name, Array(salesforce_.store().Records(object), [&](const Record& r) {
                  return RecordJson(object, r, "v51.0", all);
                }));
  }
  std::string messages = Array(teams_.messages(), [](const TeamsMessage& m) {
    return JsonObject()
        .Str("title", m.title)
        .Str("text", m.text)
        .Str("contentType", m.contentType)
        .Str("body", m.body)
        .Finish();
  });
  // A card is kept as the JSON it came as, which the webhook checked.
  std::string cards = Array(workflows_.cards(), [](const TeamsCard& c) {
    return JsonObject().Str("contentType", c.contentType).Raw("message", c.body).Finish();
  });
  // The credentials handed out, so that tests can check the job never shows them.
  auto texts = [](const std::set<std::string, std::less<>>& set) {
    std::vector<std::string> list(set.begin(), set.end());
    return Array(list, [](const std::string& text) {
      std::string json;
      AppendValue(json, Value(text));
      return json;
    });
  };
  JsonObject issued;
  std::set<std::string, std::less<>> bearers = withSecure_.tokens();
  bearers.insert(entra_.tokens().begin(), entra_.tokens().end());
  issued.Raw("bearerTokens", texts(bearers)).Raw("sessionIds", texts(salesforce_.sessions()));
  return JsonObject()
      .Int("requests", static_cast<std::int64_t>(requests_))
      .Int("connections", static_cast<std::int64_t>(connections_))
      .Raw("counts", CountsJson())
      .Raw("faults", faults.Finish())
      .Raw("records", records.Finish())
      .Raw("messages", messages)
      .Raw("cards", cards)
      .Raw("log", Array(log_, LoggedJson))
      .Raw("issued", issued.Finish())
      .Finish();
}

std::string Simulator::CountsJson() const {
  return JsonObject()
      .Int("withsecure", static_cast<std::int64_t>(withSecureRequests_))
      .Int("salesforce", static_cast<std::int64_t>(salesforceRequests_))
      .Int("teams", static_cast<std::int64_t>(teamsRequests_))
      // Reads told from writes: write requests, and the records they created
      // or updated (each record of a collection on its own).
      .Int("salesforceWrites", static_cast<std::int64_t>(salesforceWrites_))
      .Int("recordsWritten", static_cast<std::int64_t>(salesforce_.store().written()))
      .Int("apiUsage", apiUsage_)
      .Int("apiLimit", options_.apiLimit)
      // What a benchmark checks after a run in trouble, without the whole state.
      .Int("licences",
           static_cast<std::int64_t>(
               salesforce_.store().Records(*salesforce_.schema().Find(kLicenceObject)).size()))
      .Int("assets",
           static_cast<std::int64_t>(
               salesforce_.store().Records(*salesforce_.schema().Find(kAssetObject)).size()))
      .Finish();
}

std::string Simulator::InventoryJson() const {
  auto json = [](const auto* item) { return item->json; };
  std::lock_guard lock(mutex_);
  // What the job reaches: the devices of the organisations listed.
  std::vector<const OrganizationData*> organizations;
  std::set<std::string_view> reached;
  for (const OrganizationData& org : inventory_.organizations) {
    if (!org.listed) continue;
    organizations.push_back(&org);
    reached.insert(org.id);
  }
  std::vector<const DeviceData*> devices;
  for (const DeviceData& device : inventory_.devices) {
    if (device.listed && reached.contains(device.organizationId)) devices.push_back(&device);
  }
  return JsonObject()
      .Raw("organizations", Array(organizations, json))
      .Raw("devices", Array(devices, json))
      .Finish();
}

}  // namespace sim
