#include "salesforce/asset.h"

#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "salesforce/executor_internal.h"
#include "salesforce/records_internal.h"

namespace salesforce {
namespace {

constexpr std::size_t kNoMember = std::size(kAssetMembers);
// The field the Atera lookup fills: the last one known of a record.
constexpr std::string_view kAteraLinkField = "Asset_RMM__c";

// The existing records by external identifier, with every field an upsert
// writes, read in IN queries whatever the mode.
Lookup existingLookup() {
  Lookup lookup{kAssetObject, {}, /*alwaysChunked=*/true};
  for (const WrittenField& field : kAssetFields) {
    if (!field.marking) lookup.fields.push_back(field.name);
  }
  return lookup;
}

}  // namespace

AssetSet::AssetSet(std::span<Asset> assets, const RecordOptions& options) : assets_(assets) {
  if (options.skipUnchanged) {
    lookups_.push_back(existingLookup());
    existing_.resize(assets_.size());
  }
  ateraLookup_ = lookups_.size();
  lookups_.push_back(Lookup{kAteraObject, {kAteraSerialField}});
}

std::optional<std::string> AssetSet::Refusal(std::size_t i) const {
  const Asset& asset = at(i);
  if (asset.ExternalID.empty()) return fmt::format("asset '{}' has no external ID", asset.Hostname);
  if (asset.Licence.empty()) return fmt::format("asset '{}' has no licence", asset.Hostname);
  return std::nullopt;
}

std::string_view AssetSet::LookupValue(std::size_t lookup, std::size_t i) const {
  return lookup == ateraLookup_ ? at(i).SerialNumber : at(i).ExternalID;
}

void AssetSet::Found(std::size_t lookup, std::size_t i, const FoundRecord* found) {
  if (lookup == ateraLookup_) {
    // Without a match the link keeps what it held.
    if (found != nullptr) {
      assets_[i].AssetAtera = found->id;
    } else {
      ++withoutAteraMatch_;
    }
    return;
  }
  if (found == nullptr) return;
  // Every field but the Atera link is known now; the link is compared once
  // its lookup is done. Only that much is kept of the record.
  Existing existing{found->id, true, {}};
  for (std::size_t f = 0; f < kAssetWriteOrder.size(); ++f) {
    if (kAssetWriteOrder[f] == kNoMember) continue;
    const RecordField<Asset>& member = kAssetMembers[kAssetWriteOrder[f]];
    const std::optional<crmkit::Value>& stored = found->fields[f];
    if (member.name == kAteraLinkField) {
      existing.ateraLink = stored;
    } else if (!HoldsMember(stored, at(i), member, kAssetFields[f].type)) {
      existing.othersHeld = false;
    }
  }
  existing_[i] = std::move(existing);
}

// Only the Atera lookup is made record by record: the existing records are
// read in chunks in every mode.
std::string AssetSet::LookupFailed(std::size_t, std::size_t i, const std::string& cause) const {
  return fmt::format("error querying asset atera '{}' with serial '{}':\n{}", at(i).Hostname,
                     at(i).SerialNumber, cause);
}

std::string AssetSet::LookupsFailed(std::size_t lookup, std::size_t values,
                                    const std::string& cause) const {
  if (lookup != ateraLookup_)
    return fmt::format("error querying {} existing assets:\n{}", values, cause);
  return fmt::format("error querying asset atera for {} serial numbers:\n{}", values, cause);
}

Decision AssetSet::Decide(std::size_t i) {
  if (!existing_.empty() && existing_[i]) {
    const Existing& existing = *existing_[i];
    if (existing.othersHeld && SameRecordID(existing.ateraLink, at(i).AssetAtera)) {
      ++unchanged_;
      return Decision::Skipped(existing.id);
    }
  }
  return Decision::Written({.operation = Operation::kUpsert,
                            .object = kAssetObject,
                            .externalIDField = kAssetExternalIDField,
                            .externalID = at(i).ExternalID});
}

void AssetSet::Encode(std::size_t i, BodySink& body) const {
  for (std::size_t m : kAssetWriteOrder) {
    if (m != kNoMember) EncodeMember(at(i), kAssetMembers[m], body);
  }
}

void AssetSet::Written(std::size_t i, const std::string& id) { assets_[i].ID = id; }

std::string AssetSet::WriteFailed(std::size_t i) const {
  return fmt::format("error pushing salesforce asset (object nil returned):\n{}",
                     FormatRecord(at(i)));
}

std::string AssetSet::IDMissing(std::size_t i) const {
  return fmt::format("error pushing salesforce asset (id not returned):\n{}", FormatRecord(at(i)));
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
