#pragma once

// A WithSecure subscription with the number of devices that use it, written to
// the custom object "Software_WithSecure__c".

#include <cstdint>
#include <string>

#include "platform/error.h"

namespace salesforce {

struct Licence {
  std::string ID;          // Salesforce identifier, set by a successful Push
  std::string ExternalID;  // the subscription key
  std::string Account;     // never filled, never sent
  std::string OrganizationName;
  std::int64_t Quantite = 0;
  std::string Produit;
};

inline constexpr char kLicenceObject[] = "Software_WithSecure__c";
inline constexpr char kLicenceExternalIDField[] = "ExternalID__c";
inline constexpr char kLicenceAccountField[] = "Compte__c";
inline constexpr char kLicenceOrganizationField[] = "Organization_Name__c";
inline constexpr char kLicenceQuantityField[] = "Quantite__c";
inline constexpr char kLicenceProductField[] = "Produit__c";
// The account that every created licence is filed under.
inline constexpr char kLicenceAccount[] = "0012p00002MLt0VAAT";

// "&{ID:... ExternalID:... Account:... OrganizationName:... Quantite:3 Produit:...}"
std::string formatRecord(const Licence& licence);

// Updates the record with the same external identifier, or creates one; on
// success the licence's ID holds the record's identifier.
platform::Status Push(Licence& licence);

}  // namespace salesforce
