#pragma once

// Batch mode: licences and assets written many to a request through
// Salesforce's sObject Collections, with their lookups made as IN queries.
// Each step returns what happened to its records; the run logs and counts it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crmkit/force.h"
#include "platform/error.h"
#include "salesforce/asset.h"
#include "salesforce/licence.h"

namespace salesforce {

inline constexpr char kBatchSizeVariable[] = "SALESFORCE_BATCH_SIZE";
// A collection request carries 200 records at most.
inline constexpr std::size_t kMaxBatchSize = 200;
// Salesforce refuses addresses over 16 KiB; lookups keep well below.
inline constexpr std::size_t kMaxQueryAddress = 8 * 1024;
// A lookup that pages on beyond this is taken for a server that never ends.
inline constexpr int kMaxQueryPages = 10000;

// The value of SALESFORCE_BATCH_SIZE: unset, empty or "1" give 1 (a request
// per record); a whole number from 2 to 200 gives the batch size; anything
// else is an error naming the variable, the value and the range.
platform::Result<std::size_t> ParseBatchSize(std::string_view value);

// Batch mode over the whole run.
struct Batch {
  crmkit::Client* client = nullptr;
  std::size_t size = kMaxBatchSize;
  // Set by the first REQUEST_LIMIT_EXCEEDED answer; no request follows it.
  bool limitReached = false;
  // The Sforce-Limit-Info of the last answer that carried one.
  std::string limitInfo = {};
  // Pages one lookup may take before it fails.
  int maxQueryPages = kMaxQueryPages;
  // Lookups only: each write is logged as what it would do and counted as
  // the real one would be, and nothing is sent.
  bool dryRun = false;
};

// A record that failed, named by its subscription key or host name.
struct RecordFailure {
  std::string name;
  std::string message;
};

// A whole request (or lookup) that failed, for all the records it carried.
struct GroupFailure {
  std::int64_t count = 0;
  std::string cause;
};

// What a push did to one organisation's licences or assets.
struct StepOutcome {
  std::int64_t succeeded = 0;
  std::vector<RecordFailure> failures;
  std::vector<GroupFailure> groupFailures;
  // Not sent because the daily API limit was reached: errors without a line.
  std::int64_t unwritten = 0;

  std::int64_t errors() const;
};

// A licence on its way: after the lookup, the record it updates if one exists.
struct LicenceWork {
  Licence* licence = nullptr;
  bool found = false;
  std::string existingID = {};
  std::string existingKey = {};  // its ExternalID__c as Salesforce returned it
};

// Lookup step: finds each licence's existing record. Licences whose lookup
// failed are reported in `outcome` and leave `work`.
void LookupLicences(Batch& batch, std::vector<LicenceWork>& work, StepOutcome& outcome);
// Write step: updates the found licences and creates the others, storing each
// written record's identifier in its licence.
void WriteLicences(Batch& batch, std::vector<LicenceWork>& work, StepOutcome& outcome);
// Refusals, lookups and writes of one organisation's licence table.
StepOutcome PushLicences(Batch& batch, std::map<std::string, Licence>& licences);

// Lookup step: fills AssetAtera from the "Asset_Atera__c" record with the
// same serial number. Assets whose lookup failed are reported and leave `work`.
void LookupAtera(Batch& batch, std::vector<Asset*>& work, StepOutcome& outcome);
// Write step: upserts the assets by external identifier.
void WriteAssets(Batch& batch, std::vector<Asset*>& work, StepOutcome& outcome);
// Refusals, lookups and writes of one organisation's assets.
StepOutcome PushAssets(Batch& batch, std::vector<Asset>& assets);

// Runs [first, last) over IN-query values, given by their lengths once
// escaped for the address: at most `size` values each, such that `fixed`
// bytes plus the values and their separators stay under kMaxQueryAddress. A
// value too long for any run goes alone.
std::vector<std::pair<std::size_t, std::size_t>> ChunkQueryValues(
    const std::vector<std::size_t>& lengths, std::size_t fixed, std::size_t size);

// Chunks of at most `size` positions of `ids`, in order, where a repeated id
// always goes into a later chunk than its previous occurrence, so that the
// last occurrence is written last.
std::vector<std::vector<std::size_t>> ChunkByDistinctIds(const std::vector<std::string_view>& ids,
                                                         std::size_t size);

// "api-usage=used/limit" out of a Sforce-Limit-Info value; empty when absent.
std::string ApiUsage(std::string_view limitInfo);

}  // namespace salesforce
