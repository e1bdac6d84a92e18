#pragma once

// A WithSecure device, upserted into the custom object "Asset_WithSecure__c"
// and linked to its licence and to the "Asset_Atera__c" record with the same
// serial number.

#include <string>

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

// One field of "Asset_WithSecure__c" and the asset member it holds: a text, or
// an instant written as RFC 3339 text at whole seconds.
struct AssetField {
  const char* name;
  std::string Asset::*text = nullptr;
  platform::Timestamp Asset::*instant = nullptr;
};

// The sixteen fields written for every asset, in the order they are set.
inline constexpr AssetField kAssetFields[] = {
    {kAssetExternalIDField, &Asset::ExternalID},
    {"Licence__c", &Asset::Licence},
    {"Asset_RMM__c", &Asset::AssetAtera},
    {"Type__c", &Asset::Type},
    {"Nom_d_hote__c", &Asset::Hostname},
    {"Model__c", &Asset::Model},
    {"Serial_Number__c", &Asset::SerialNumber},
    {"IP_Address__c", &Asset::IPAddress},
    {"Public_Address__c", &Asset::PublicAddress},
    {"MAC_Address__c", &Asset::MACAddress},
    {"Last_User__c", &Asset::LastUser},
    {"Protection_Status__c", &Asset::ProtectionStatus},
    {"OS__c", &Asset::OS},
    {"Version__c", &Asset::Version},
    {"Last_Contact_Date__c", nullptr, &Asset::LastContactDate},
    {"Registration_Date__c", nullptr, &Asset::RegistrationDate},
};

// The field's value as it is sent.
std::string fieldText(const Asset& asset, const AssetField& field);

// "&{ID:... ExternalID:... ... RegistrationDate:2024-03-05 14:07:09 +0100 +0100}"
std::string formatRecord(const Asset& asset);

// The read half of a push: refuses an asset without external identifier or
// licence, and fills AssetAtera from the Atera asset with the same serial
// number. Writes nothing, so a dry run stops here.
platform::Status Lookup(Asset& asset);

// The write half: upserts the asset by its external identifier; on success the
// asset's ID holds the record's identifier.
platform::Status Write(Asset& asset);

// Lookup, then Write.
platform::Status Push(Asset& asset);

}  // namespace salesforce
