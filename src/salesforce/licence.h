#pragma once

// A WithSecure subscription with the number of devices that use it, written to
// the custom object "Software_WithSecure__c".

#include <cstdint>
#include <memory>
#include <string>

#include "crmkit/force.h"
#include "platform/error.h"

namespace salesforce {

// The identifier a dry run gives a licence that a real run would create; it
// never reaches Salesforce.
inline constexpr const char* kDryRunNewLicenceID = "(to be created)";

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

// The record that a push finds for the licence's external identifier, if any.
struct LicenceLookup {
  std::unique_ptr<crmkit::QueryResult> found;

  // The record a push updates; none when it creates one.
  crmkit::SObject* Existing() const {
    return found && !found->Records.empty() ? &found->Records.front() : nullptr;
  }
};

// The read half of a push: refuses a licence without external identifier and
// queries the record that has it. Writes nothing, so a dry run stops here.
platform::Result<LicenceLookup> Lookup(crmkit::Client& client, const Licence& licence);

// The write half: updates the record the lookup found, or creates one; on
// success the licence's ID holds the record's identifier.
platform::Status Write(crmkit::Client& client, Licence& licence, LicenceLookup& lookup);

// Lookup, then Write.
platform::Status Push(crmkit::Client& client, Licence& licence);

}  // namespace salesforce
