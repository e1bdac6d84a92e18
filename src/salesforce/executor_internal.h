#pragma once

// The pieces the executors are made of: lookups one at a time or in chunks,
// a write one at a time or in collections. Only the package and its tests
// include this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crmkit/force.h"
#include "platform/error.h"
#include "salesforce/plan.h"

namespace salesforce {

// A collection request carries 200 records at most.
inline constexpr std::size_t kMaxBatchSize = 200;
// Salesforce refuses addresses over 16 KiB; lookups keep well below.
inline constexpr std::size_t kMaxQueryAddress = 8 * 1024;

// The run's requests as the chunked steps send them: the session, the
// records per request, and what the answers said of the daily API limit.
struct Channel {
  crmkit::Client& client;
  std::size_t size = kMaxBatchSize;
  int maxQueryPages = kMaxQueryPages;
  // Set by the first REQUEST_LIMIT_EXCEEDED answer; no request follows it.
  APILimit limit = {};

  // One request; keeps the answer's API usage and notes the daily limit.
  crmkit::HttpResult Send(const char* method, const std::string& path,
                          std::optional<std::string> body);
};

// The query of one record's lookup: its first match, or none; for a lookup of
// every match, each match over every page.
platform::Result<std::vector<FoundRecord>> LookupOne(crmkit::Client& client, const Lookup& lookup,
                                                     std::string_view value);

// A run of lookup values whose query failed, with the cause.
struct FailedRun {
  std::size_t first = 0;
  std::size_t last = 0;
  std::string cause;
};

// IN queries over `values`, at most `size` values each and each address
// short; calls onMatch(i, record) with the first record that answers value
// `i` (for a lookup of every match, with each), as each run comes back. Stops at the daily limit,
// leaving the rest unmatched; returns the runs that failed.
std::vector<FailedRun> LookupChunked(Channel& channel, const Lookup& lookup,
                                     const std::vector<std::string_view>& values, std::size_t size,
                                     const std::function<void(std::size_t, FoundRecord)>& onMatch);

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

// One record's write as a request of its own; the identifier written, or the
// record's error text.
platform::Result<std::string> WriteOne(crmkit::Client& client, const RecordSet& records,
                                       std::size_t i, const Write& write);

// A write the plan decided on, waiting for its collection request.
struct PendingWrite {
  std::size_t record = 0;
  Write write;
};

// What the chunked steps report once a step is done: record lines first,
// then the lines of whole requests, as each went.
struct StepOutcome {
  std::vector<std::pair<std::size_t, std::string>> failures;
  std::vector<std::pair<std::int64_t, std::string>> groupFailures;
};

// Writes `pending` with sObject Collections: the updates, then the creations,
// then the upserts, each in chunks of `channel.size`. Successes go to
// `outcomes` at once, failures into `step`.
void WriteCollections(Channel& channel, RecordSet& records,
                      const std::vector<PendingWrite>& pending, Outcomes& outcomes,
                      StepOutcome& step);

// Runs `records` as one request per record would, and says how the only
// record or the first to fail ended: what Push of a record does.
platform::Status RunOne(crmkit::Client& client, RecordSet& records);

}  // namespace salesforce
