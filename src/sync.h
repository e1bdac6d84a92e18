#pragma once

// The synchronisation run: every WithSecure organisation's devices become
// licences and assets in Salesforce, and the counters are posted to Teams.

#include <map>
#include <string>
#include <vector>

#include "crmkit/force.h"
#include "notifs/report.h"
#include "notifs/webhook.h"
#include "organization_counts.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "run_options.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"
#include "withsecure/withsecure.h"

namespace orvansync {

// The sessions the run works with, all opened by the start-up.
struct Services {
  withsecure::Client& withsecure;
  crmkit::Client& salesforce;
  const notifs::Webhook& teams;
};

// One licence per subscription key: the first device of a key names it, every
// device of the key counts once in Quantite.
std::map<std::string, salesforce::Licence> extractLicences(
    const std::vector<withsecure::Device>& devices);

// One asset per device, carrying the identifier of its pushed licence. On a
// device without a licence entry, the assets built so far come with the error.
platform::Partial<std::vector<salesforce::Asset>> extractAssets(
    const std::vector<withsecure::Device>& devices,
    const std::map<std::string, salesforce::Licence>& licences);

// The run report as the run starts: the job's name, zero counters, and the
// process start as its begin, so that the run time covers the start-up too.
notifs::Report newReport(const platform::Instant& start);

// A debug line quoting the X-Transaction of WithSecure's answer to the
// exchange that just failed, for its support; nothing when there is none.
void LogWithSecureTransaction(const withsecure::Client& client);

// The whole run after start-up into `finalReport`, in the modes `options`
// chooses (dry run, batch size). True when Teams acknowledged the report; a
// dry run prints it on standard output instead and gives false. An error
// when the run cannot go on (the organisations cannot be listed, Teams cannot
// be reached): its text is the fatal line, and the report holds the counters
// as far as the run got. `organizationCounts` counts, as the run goes, the
// organisations listed and those whose devices could not be listed.
platform::Result<bool> RunSync(const Services& services, notifs::Report& finalReport,
                               const RunOptions& options, OrganizationCounts& organizationCounts);

}  // namespace orvansync
