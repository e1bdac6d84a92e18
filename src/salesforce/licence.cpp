#include "salesforce/licence.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "crmkit/force.h"
#include "crmkit/sobject.h"

#include "salesforce/records_internal.h"
#include "salesforce/vars.h"

namespace salesforce {
std::string formatRecord(const Licence& l) {
  return fmt::format(
      "&{{ID:{} ExternalID:{} Account:{} OrganizationName:{} Quantite:{} Produit:{}}}", l.ID,
      l.ExternalID, l.Account, l.OrganizationName, l.Quantite, l.Produit);
}

platform::Result<LicenceLookup> Lookup(const Licence& licence) {
  if (licence.ExternalID.empty()) {
    return platform::Fail(fmt::format("licence for '{}' with description '{}' has no external ID",
                                      licence.OrganizationName, licence.Produit));
  }
  auto found = client->Query(fmt::format(
      "SELECT Id, ExternalID__c FROM Software_WithSecure__c WHERE ExternalID__c = {} LIMIT 1",
      soqlLiteral(licence.ExternalID)));
  if (!found) {
    return platform::Fail(fmt::format("error querying existing licence '{}':\n{}",
                                      licence.ExternalID, found.error().message));
  }
  return LicenceLookup{std::move(*found)};
}

platform::Status Write(Licence& licence, LicenceLookup& lookup) {
  std::unique_ptr<crmkit::SObject> created;
  crmkit::SObject* written = nullptr;
  if (crmkit::SObject* existing = lookup.Existing()) {
    // Updated in place: the account the record already has stays as it is.
    existing->Set(kLicenceOrganizationField, licence.OrganizationName);
    existing->Set(kLicenceQuantityField, licence.Quantite);
    existing->Set(kLicenceProductField, licence.Produit);
    written = existing->Update();
  } else {
    created = client->SObject(kLicenceObject);
    created->Set(kLicenceExternalIDField, licence.ExternalID);
    created->Set(kLicenceAccountField, kLicenceAccount);
    created->Set(kLicenceOrganizationField, licence.OrganizationName);
    created->Set(kLicenceQuantityField, licence.Quantite);
    created->Set(kLicenceProductField, licence.Produit);
    written = created->Create();
  }

  if (written == nullptr) {
    return platform::Fail(fmt::format("object nil returned: {}", formatRecord(licence)));
  }
  const std::string id = written->ID();
  if (id.empty()) return platform::Fail(fmt::format("id not returned: {}", formatRecord(licence)));
  licence.ID = id;
  return {};
}

platform::Status Push(Licence& licence) {
  auto lookup = Lookup(licence);
  if (!lookup) return platform::Fail(lookup.error());
  return Write(licence, *lookup);
}

}  // namespace salesforce
