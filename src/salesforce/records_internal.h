#pragma once

// How licences and assets are written and shown. Only the package and its
// tests include this header.

#include <string>
#include <string_view>

#include "platform/timestamp.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"

namespace salesforce {

// A SOQL string literal: quoted, with backslashes and single quotes escaped,
// so that outside values cannot change what a query selects.
std::string soqlLiteral(std::string_view value);

// "&{ID:... ExternalID:... Account:... OrganizationName:... Quantite:3 Produit:...}"
std::string formatRecord(const Licence& licence);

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

}  // namespace salesforce
