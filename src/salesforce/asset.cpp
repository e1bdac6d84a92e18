#include "salesforce/asset.h"

#include <string>

#include <fmt/format.h>

#include "crmkit/force.h"
#include "crmkit/sobject.h"
#include "salesforce/records_internal.h"

namespace salesforce {

platform::Status Lookup(crmkit::Client& client, Asset& asset) {
  if (asset.ExternalID.empty()) {
    return platform::Fail(fmt::format("asset '{}' has no external ID", asset.Hostname));
  }
  if (asset.Licence.empty()) {
    return platform::Fail(fmt::format("asset '{}' has no licence", asset.Hostname));
  }

  if (!asset.SerialNumber.empty()) {
    auto found = client.Query(fmt::format(
        "SELECT Id, Vendor_Serial_Number__c FROM Asset_Atera__c WHERE Vendor_Serial_Number__c = "
        "{} LIMIT 1",
        soqlLiteral(asset.SerialNumber)));
    if (!found) {
      return platform::Fail(fmt::format("error querying asset atera '{}' with serial '{}':\n{}",
                                        asset.Hostname, asset.SerialNumber, found.error().message));
    }
    if (!(*found)->Records.empty()) asset.AssetAtera = (*found)->Records.front().ID();
  }
  return {};
}

platform::Status Write(crmkit::Client& client, Asset& asset) {
  auto record = client.SObject(kAssetObject);
  record->Set("ExternalIDField", kAssetExternalIDField);
  for (const RecordField<Asset>& member : kAssetMembers) {
    if (!member.name.empty()) record->Set(std::string(member.name), writtenValue(asset, member));
  }

  const crmkit::SObject* written = record->Upsert();
  if (written == nullptr) {
    return platform::Fail(fmt::format("error pushing salesforce asset (object nil returned):\n{}",
                                      formatRecord(asset)));
  }
  const std::string id = written->ID();
  if (id.empty()) {
    return platform::Fail(
        fmt::format("error pushing salesforce asset (id not returned):\n{}", formatRecord(asset)));
  }
  asset.ID = id;
  return {};
}

platform::Status Push(crmkit::Client& client, Asset& asset) {
  if (platform::Status looked = Lookup(client, asset); !looked) return looked;
  return Write(client, asset);
}

}  // namespace salesforce
