#include "salesforce/asset.h"

#include <string>

#include <fmt/format.h>

#include "salesforce/executor_internal.h"
#include "salesforce/records_internal.h"

namespace salesforce {

AssetSet::AssetSet(std::span<Asset> assets)
    : assets_(assets), lookups_{Lookup{kAteraObject, {kAteraSerialField}}} {}

std::optional<std::string> AssetSet::Refusal(std::size_t i) const {
  const Asset& asset = at(i);
  if (asset.ExternalID.empty()) return fmt::format("asset '{}' has no external ID", asset.Hostname);
  if (asset.Licence.empty()) return fmt::format("asset '{}' has no licence", asset.Hostname);
  return std::nullopt;
}

std::string_view AssetSet::LookupValue(std::size_t, std::size_t i) const {
  return at(i).SerialNumber;
}

void AssetSet::Found(std::size_t, std::size_t i, const FoundRecord* found) {
  // Without a match the link keeps what it held.
  if (found != nullptr) assets_[i].AssetAtera = found->id;
}

std::string AssetSet::LookupFailed(std::size_t, std::size_t i, const std::string& cause) const {
  return fmt::format("error querying asset atera '{}' with serial '{}':\n{}", at(i).Hostname,
                     at(i).SerialNumber, cause);
}

std::string AssetSet::LookupsFailed(std::size_t, std::size_t values,
                                    const std::string& cause) const {
  return fmt::format("error querying asset atera for {} serial numbers:\n{}", values, cause);
}

Decision AssetSet::Decide(std::size_t i) {
  return Decision::Written({.operation = Operation::kUpsert,
                            .object = kAssetObject,
                            .externalIDField = kAssetExternalIDField,
                            .externalID = at(i).ExternalID});
}

void AssetSet::Encode(std::size_t i, BodySink& body) const {
  for (std::size_t m : kAssetWriteOrder) encodeMember(at(i), kAssetMembers[m], body);
}

void AssetSet::Written(std::size_t i, const std::string& id) { assets_[i].ID = id; }

std::string AssetSet::WriteFailed(std::size_t i) const {
  return fmt::format("error pushing salesforce asset (object nil returned):\n{}",
                     formatRecord(at(i)));
}

std::string AssetSet::IDMissing(std::size_t i) const {
  return fmt::format("error pushing salesforce asset (id not returned):\n{}", formatRecord(at(i)));
}

std::string AssetSet::DryRunLine(std::size_t i, const Write&) const {
  return fmt::format("Dry run: would upsert asset '{}' (device {})", at(i).Hostname,
                     at(i).ExternalID);
}

platform::Status Push(crmkit::Client& client, Asset& asset) {
  AssetSet assets({&asset, 1});
  return RunOne(client, assets);
}

}  // namespace salesforce
