#pragma once

// A dry run's pushes: every read a real push makes, then a line saying what it
// would write instead of the write. The one place these lines are worded, for
// the mode of one request per record and for batch mode alike.

#include <optional>
#include <string>

#include "crmkit/force.h"
#include "platform/error.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"

namespace salesforce {

// The licence's lookup and no write. The licence takes the identifier of the
// record it would update, or kDryRunNewLicenceID for the one it would create,
// so that its assets go on as they would in a real run.
platform::Status DryRunPush(crmkit::Client& client, Licence& licence);

// The asset's checks and its Atera lookup, no upsert.
platform::Status DryRunPush(crmkit::Client& client, Asset& asset);

// The line of a licence whose lookup found `existingID` (an update) or nothing
// (a creation), and the identifier the licence then takes.
void PlanLicence(Licence& licence, const std::optional<std::string>& existingID);

// The line of an asset that would be upserted.
void PlanAsset(const Asset& asset);

}  // namespace salesforce
