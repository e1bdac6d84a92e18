#include "salesforce/licence.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "crmkit/force.h"
#include "crmkit/sobject.h"

#include "salesforce/records_internal.h"

namespace salesforce {
platform::Result<LicenceLookup> Lookup(crmkit::Client& client, const Licence& licence) {
  if (licence.ExternalID.empty()) {
    return platform::Fail(fmt::format("licence for '{}' with description '{}' has no external ID",
                                      licence.OrganizationName, licence.Produit));
  }
  auto found = client.Query(fmt::format(
      "SELECT Id, ExternalID__c FROM Software_WithSecure__c WHERE ExternalID__c = {} LIMIT 1",
      soqlLiteral(licence.ExternalID)));
  if (!found) {
    return platform::Fail(fmt::format("error querying existing licence '{}':\n{}",
                                      licence.ExternalID, found.error().message));
  }
  return LicenceLookup{std::move(*found)};
}

platform::Status Write(crmkit::Client& client, Licence& licence, LicenceLookup& lookup) {
  std::unique_ptr<crmkit::SObject> created;
  crmkit::SObject* written = nullptr;
  if (crmkit::SObject* existing = lookup.Existing()) {
    // Updated in place: the key and the account the record already has stay
    // as they are.
    for (const RecordField<Licence>& member : kLicenceMembers) {
      if (!member.name.empty() && !member.key && member.createdAs == nullptr)
        existing->Set(std::string(member.name), writtenValue(licence, member));
    }
    written = existing->Update();
  } else {
    created = client.SObject(kLicenceObject);
    for (const RecordField<Licence>& member : kLicenceMembers) {
      if (!member.name.empty())
        created->Set(std::string(member.name), writtenValue(licence, member));
    }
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

platform::Status Push(crmkit::Client& client, Licence& licence) {
  auto lookup = Lookup(client, licence);
  if (!lookup) return platform::Fail(lookup.error());
  return Write(client, licence, *lookup);
}

}  // namespace salesforce
