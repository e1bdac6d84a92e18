#pragma once

// The synchronisation run: every WithSecure organisation's devices become
// licences and assets in Salesforce, and the counters are posted to Teams.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
std::pair<std::vector<salesforce::Asset>, platform::Status> extractAssets(
    const std::vector<withsecure::Device>& devices,
    const std::map<std::string, salesforce::Licence>& licences);

// How the run writes to Salesforce.
struct RunOptions {
  // 1: a lookup and a write per record; 2 to 200: that many records per request.
  std::size_t salesforceBatchSize = 1;
};

// Reads SALESFORCE_BATCH_SIZE; an unusable value ends the process.
RunOptions readRunOptions();

// The whole run after start-up; ends the process on a fatal failure.
void run(const RunOptions& options);

// readRunOptions, then run.
void main();

}  // namespace orvansync
