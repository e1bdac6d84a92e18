#include "salesforce/asset.h"

#include <fmt/format.h>

#include "salesforce/soql.h"
#include "salesforce/vars.h"

namespace salesforce {

std::string formatRecord(const Asset& a) {
  return fmt::format(
      "&{{ID:{} ExternalID:{} Licence:{} AssetAtera:{} Type:{} Hostname:{} Model:{} "
      "SerialNumber:{} IPAddress:{} PublicAddress:{} MACAddress:{} LastUser:{} "
      "ProtectionStatus:{} OS:{} Version:{} LastContactDate:{} RegistrationDate:{}}}",
      a.ID, a.ExternalID, a.Licence, a.AssetAtera, a.Type, a.Hostname, a.Model, a.SerialNumber,
      a.IPAddress, a.PublicAddress, a.MACAddress, a.LastUser, a.ProtectionStatus, a.OS, a.Version,
      platform::FormatDefault(a.LastContactDate), platform::FormatDefault(a.RegistrationDate));
}

platform::Status Lookup(Asset& asset) {
  if (asset.ExternalID.empty()) {
    return platform::Error{fmt::format("asset '{}' has no external ID", asset.Hostname)};
  }
  if (asset.Licence.empty()) {
    return platform::Error{fmt::format("asset '{}' has no licence", asset.Hostname)};
  }

  if (!asset.SerialNumber.empty()) {
    auto found = client->Query(fmt::format(
        "SELECT Id, Vendor_Serial_Number__c FROM Asset_Atera__c WHERE Vendor_Serial_Number__c = "
        "{} LIMIT 1",
        soqlLiteral(asset.SerialNumber)));
    if (!found) {
      return platform::Error{fmt::format("error querying asset atera '{}' with serial '{}':\n{}",
                                         asset.Hostname, asset.SerialNumber,
                                         found.error().message)};
    }
    if (!(*found)->Records.empty()) asset.AssetAtera = (*found)->Records.front().ID();
  }
  return std::nullopt;
}

platform::Status Write(Asset& asset) {
  auto record = client->SObject("Asset_WithSecure__c");
  record->Set("ExternalIDField", "ExternalID__c");
  record->Set("ExternalID__c", asset.ExternalID);
  record->Set("Licence__c", asset.Licence);
  record->Set("Asset_RMM__c", asset.AssetAtera);
  record->Set("Type__c", asset.Type);
  record->Set("Nom_d_hote__c", asset.Hostname);
  record->Set("Model__c", asset.Model);
  record->Set("Serial_Number__c", asset.SerialNumber);
  record->Set("IP_Address__c", asset.IPAddress);
  record->Set("Public_Address__c", asset.PublicAddress);
  record->Set("MAC_Address__c", asset.MACAddress);
  record->Set("Last_User__c", asset.LastUser);
  record->Set("Protection_Status__c", asset.ProtectionStatus);
  record->Set("OS__c", asset.OS);
  record->Set("Version__c", asset.Version);
  record->Set("Last_Contact_Date__c", platform::FormatRfc3339Seconds(asset.LastContactDate));
  record->Set("Registration_Date__c", platform::FormatRfc3339Seconds(asset.RegistrationDate));

  const crmkit::SObject* written = record->Upsert();
  if (written == nullptr) {
    return platform::Error{fmt::format("error pushing salesforce asset (object nil returned):\n{}",
                                       formatRecord(asset))};
  }
  const std::string id = written->ID();
  if (id.empty()) {
    return platform::Error{
        fmt::format("error pushing salesforce asset (id not returned):\n{}", formatRecord(asset))};
  }
  asset.ID = id;
  return std::nullopt;
}

platform::Status Push(Asset& asset) {
  if (platform::Status err = Lookup(asset)) return err;
  return Write(asset);
}

}  // namespace salesforce
