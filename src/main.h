#pragma once

// The synchronisation run: every WithSecure organisation's devices become
// licences and assets in Salesforce, and the counters are posted to Teams.

#include <map>
#include <string>
#include <vector>

#include "notifs/main.h"
#include "options.h"
#include "platform/error.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"
#include "withsecure/devices.h"

namespace orvansync {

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
// process start as its begin.
notifs::Report newReport();

// The whole run after start-up, in the batch size SALESFORCE_BATCH_SIZE
// chooses; ends the process on a fatal failure.
void main();

// The same run into `finalReport`, in the modes `options` chooses (dry run,
// batch size). True when Teams acknowledged the report; a dry run
// prints it on standard output instead and returns false.
bool main(notifs::Report& finalReport, const RunOptions& options);

}  // namespace orvansync
