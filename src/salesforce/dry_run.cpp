/*
 * Replaces writes in a dry run: each DryRunPush does its lookup, then has a Plan function log the
 * write without sending it. A failed lookup is returned before any plan is logged.
 */
#include "salesforce/dry_run.h"

#include "crmkit/sobject.h"
#include "platform/log.h"

namespace salesforce {

void PlanLicence(Licence& licence, const std::optional<std::string>& existingID) {
  if (existingID) {
    platform::log::Infof("Dry run: would update licence '{}'", licence.ExternalID);
    licence.ID = *existingID;
  } else {
    platform::log::Infof("Dry run: would create licence '{}'", licence.ExternalID);
    // No record is created, so a placeholder fills the identifier that a real creation would
    // store.
    licence.ID = kDryRunNewLicenceID;
  }
}

void PlanAsset(const Asset& asset) {
  platform::log::Infof("Dry run: would upsert asset '{}' (device {})", asset.Hostname,
                       asset.ExternalID);
}

platform::Status DryRunPush(crmkit::Client& client, Licence& licence) {
  auto lookup = Lookup(client, licence);
  if (!lookup) return platform::Fail(lookup.error());
  if (const crmkit::SObject* existing = lookup->Existing()) {
    PlanLicence(licence, existing->ID());
  } else {
    PlanLicence(licence, std::nullopt);
  }
  return {};
}

platform::Status DryRunPush(crmkit::Client& client, Asset& asset) {
  // An upsert needs no choice between update and create, so only a failed lookup changes the
  // course here.
  if (platform::Status looked = Lookup(client, asset); !looked) return looked;
  PlanAsset(asset);
  return {};
}

}  // namespace salesforce
