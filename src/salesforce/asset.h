#pragma once

// A WithSecure device, upserted into the custom object "Asset_WithSecure__c"
// and linked to its licence and to the "Asset_Atera__c" record with the same
// serial number.

#include <string>

#include "crmkit/force.h"
#include "platform/error.h"
#include "platform/timestamp.h"

namespace salesforce {

struct Asset {
  std::string ID;          // Salesforce identifier, set by a successful Push
  std::string ExternalID;  // the WithSecure device identifier
  std::string Licence;     // Salesforce identifier of the pushed licence
  std::string AssetAtera;  // Salesforce identifier of the matching Atera asset
  std::string Type;
  std::string Hostname;
  std::string Model;
  std::string SerialNumber;
  std::string IPAddress;
  std::string PublicAddress;
  std::string MACAddress;
  std::string LastUser;
  std::string ProtectionStatus;
  std::string OS;
  std::string Version;
  platform::Timestamp LastContactDate;
  platform::Timestamp RegistrationDate;
};

inline constexpr char kAssetObject[] = "Asset_WithSecure__c";
inline constexpr char kAssetExternalIDField[] = "ExternalID__c";

// The read half of a push: refuses an asset without external identifier or
// licence, and fills AssetAtera from the Atera asset with the same serial
// number. Writes nothing, so a dry run stops here.
platform::Status Lookup(crmkit::Client& client, Asset& asset);

// The write half: upserts the asset by its external identifier; on success the
// asset's ID holds the record's identifier.
platform::Status Write(crmkit::Client& client, Asset& asset);

// Lookup, then Write.
platform::Status Push(crmkit::Client& client, Asset& asset);

}  // namespace salesforce
