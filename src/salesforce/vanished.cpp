#include "salesforce/vanished.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "crmkit/json.h"
#include "platform/ascii.h"
#include "salesforce/asset.h"
#include "salesforce/fields.h"
#include "salesforce/licence.h"

namespace salesforce {
namespace {

std::string storedText(const std::optional<crmkit::Value>& value) {
  const std::string* text = value ? value->String() : nullptr;
  return text != nullptr ? *text : std::string();
}

}  // namespace

OrganizationLicences::OrganizationLicences(std::vector<std::string> names)
    : names_(std::move(names)), read_(names_.size(), false) {
  Lookup lookup{kLicenceObject,
                {kLicenceOrganizationField, kLicenceExternalIDField, kLicenceQuantityField}};
  lookup.everyMatch = true;
  lookups_.push_back(std::move(lookup));
}

std::string_view OrganizationLicences::LookupValue(std::size_t, std::size_t i) const {
  return names_[i];
}

void OrganizationLicences::Found(std::size_t, std::size_t i, const FoundRecord* found) {
  read_[i] = true;
  if (found == nullptr || found->id.empty()) return;
  found_.push_back({found->id, storedText(found->fields[1]), found->fields[2], i});
}

std::string OrganizationLicences::LookupFailed(std::size_t, std::size_t i,
                                               const std::string& cause) const {
  return fmt::format("error querying the licences of '{}':\n{}", names_[i], cause);
}

std::string OrganizationLicences::LookupsFailed(std::size_t, std::size_t values,
                                                const std::string& cause) const {
  return fmt::format("error querying the licences of {} organisations:\n{}", values, cause);
}

Decision OrganizationLicences::Decide(std::size_t) { return Decision::Skipped({}); }

LinkedAssets::LinkedAssets(std::span<const StoredLicence> licences)
    : licences_(licences), read_(licences_.size(), false) {
  Lookup lookup{kAssetObject,
                {"Licence__c", kAssetExternalIDField, "Nom_d_hote__c", kMissingSinceField}};
  lookup.alwaysChunked = true;
  lookup.everyMatch = true;
  lookups_.push_back(std::move(lookup));
}

std::string_view LinkedAssets::LookupValue(std::size_t, std::size_t i) const {
  return licences_[i].id;
}

void LinkedAssets::Found(std::size_t, std::size_t i, const FoundRecord* found) {
  read_[i] = true;
  if (found == nullptr || found->id.empty()) return;
  const std::optional<crmkit::Value>& missing = found->fields[3];
  found_.push_back({found->id, storedText(found->fields[1]), storedText(found->fields[2]),
                    missing && !missing->IsNull(), licences_[i].organization});
}

std::string LinkedAssets::LookupFailed(std::size_t, std::size_t i, const std::string& cause) const {
  return fmt::format("error querying the assets of licence '{}':\n{}", licences_[i].key, cause);
}

std::string LinkedAssets::LookupsFailed(std::size_t, std::size_t values,
                                        const std::string& cause) const {
  return fmt::format("error querying the assets of {} licences:\n{}", values, cause);
}

Decision LinkedAssets::Decide(std::size_t) { return Decision::Skipped({}); }

ZeroedLicences::ZeroedLicences(std::vector<StoredLicence> licences,
                               std::span<const std::string> names)
    : licences_(std::move(licences)), names_(names) {}

Decision ZeroedLicences::Decide(std::size_t i) {
  return Decision::Written(
      {.operation = Operation::kUpdate, .object = kLicenceObject, .id = licences_[i].id});
}

void ZeroedLicences::Encode(std::size_t, BodySink& body) const {
  body.Number(kLicenceQuantityField, 0);
}

std::string ZeroedLicences::WriteFailed(std::size_t i) const {
  return fmt::format("licence '{}' of '{}' not set to 0", licences_[i].key,
                     names_[licences_[i].organization]);
}

std::string ZeroedLicences::DryRunLine(std::size_t i, const Write&) const {
  return fmt::format("Dry run: would set the quantity of licence '{}' of '{}' to 0",
                     licences_[i].key, names_[licences_[i].organization]);
}

MarkedAssets::MarkedAssets(std::vector<Mark> marks, const platform::Timestamp& since)
    : marks_(std::move(marks)), since_(platform::FormatRFC3339Seconds(since)) {}

Decision MarkedAssets::Decide(std::size_t i) {
  return Decision::Written(
      {.operation = Operation::kUpdate, .object = kAssetObject, .id = marks_[i].asset.id});
}

void MarkedAssets::Encode(std::size_t i, BodySink& body) const {
  if (marks_[i].missing) {
    body.Text(kMissingSinceField, since_);
  } else {
    body.Null(kMissingSinceField);
  }
}

std::string MarkedAssets::WriteFailed(std::size_t i) const {
  const Mark& mark = marks_[i];
  return fmt::format("asset '{}' (device {}) not {}", mark.asset.hostname, mark.asset.externalID,
                     mark.missing ? "marked as missing" : "cleared of its missing mark");
}

std::string MarkedAssets::DryRunLine(std::size_t i, const Write&) const {
  const Mark& mark = marks_[i];
  if (mark.missing) {
    return fmt::format("Dry run: would mark asset '{}' (device {}) as missing since {}",
                       mark.asset.hostname, mark.asset.externalID, since_);
  }
  return fmt::format("Dry run: would clear the missing mark of asset '{}' (device {})",
                     mark.asset.hostname, mark.asset.externalID);
}

platform::Result<bool> HasMissingSinceField(crmkit::Client& client) {
  crmkit::HttpResult answer =
      client.Send("GET", client.RestPath(fmt::format("sobjects/{}/describe", kAssetObject)), {});
  if (answer.error) return platform::Fail(std::move(*answer.error));
  auto description = crmkit::DecodeJSON(answer.value.data);
  if (!description) return platform::Fail(std::move(description.error()));
  const crmkit::Value::Object* object = description->AsObject();
  const crmkit::Value* fields = nullptr;
  if (object != nullptr) {
    if (auto it = object->find("fields"); it != object->end()) fields = &it->second;
  }
  if (fields == nullptr || fields->AsList() == nullptr)
    return platform::Fail("the description of the object lists no fields");
  for (const crmkit::Value& field : *fields->AsList()) {
    const crmkit::Value::Object* members = field.AsObject();
    if (members == nullptr) continue;
    const auto name = members->find("name");
    if (name != members->end() && name->second.String() != nullptr &&
        platform::ascii::EqualFold(*name->second.String(), kMissingSinceField))
      return true;
  }
  return false;
}

}  // namespace salesforce
