#pragma once

// How records reach Salesforce: per organisation, each kind of record (the
// licences, then the assets) is a RecordSet that says what each record must
// read, then what it writes; one Executor, chosen once at start-up, carries
// it out: a request per record, sObject Collections, or a dry run that reads
// and writes nothing. A new way of writing (a mode that skips or marks) is a
// change to a RecordSet, never a branch per executor.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crmkit/force.h"
#include "crmkit/value.h"
#include "platform/error.h"

namespace salesforce {

// Reads records of `object` whose `keyField` equals a record's value: one
// query per record (`= value LIMIT 1`) in the mode of one request per record,
// or IN queries over chunks of values, every page followed.
struct Lookup {
  std::string_view object;
  // The fields read besides "Id", the key field first; a FoundRecord holds
  // them in this order.
  std::vector<std::string_view> fields;
  // Read with IN queries in every mode: a lookup that one request per record
  // would make too costly.
  bool alwaysChunked = false;
  // Every record that matches a value, each handed over in turn, rather than
  // the first.
  bool everyMatch = false;

  std::string_view KeyField() const { return fields.front(); }
};

// The first Salesforce record a lookup found for a value.
struct FoundRecord {
  std::string id;    // empty when "Id" is absent or not text
  std::string type;  // the record's type as the answer gave it
  // The lookup's fields, in its order; none where the answer left one out or
  // gave null.
  std::vector<std::optional<crmkit::Value>> fields;
};

enum class Operation { kCreate, kUpdate, kUpsert };

// What a record's write is, once its lookups are done. Every view points into
// the RecordSet, which outlives the write.
struct Write {
  Operation operation = Operation::kCreate;
  std::string_view object = {};
  std::string_view id = {};               // an update's record
  std::string_view externalIDField = {};  // an upsert's key field...
  std::string_view externalID = {};       // ...and its value
};

// Receives a record's body, field by field, in the order its writes list them:
// the one encoder of each record kind writes into it, and each executor reads
// it into its own wire form.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void Text(std::string_view name, std::string_view value) = 0;
  virtual void Number(std::string_view name, std::int64_t value) = 0;
  virtual void Null(std::string_view name) = 0;
  // A value as an answer gave it: sent back unchanged.
  virtual void Raw(std::string_view name, const crmkit::Value& value) = 0;
};

// What becomes of a record once its lookups are done.
struct Decision {
  enum Kind { kWrite, kSkip, kFail };
  Kind kind = kWrite;
  Write write = {};
  std::string failure = {};  // kFail: the record's error text
  std::string id = {};       // kSkip: the identifier the record keeps

  static Decision Written(Write write) { return {kWrite, write, {}, {}}; }
  static Decision Skipped(std::string id) { return {kSkip, {}, {}, std::move(id)}; }
  static Decision Failed(std::string text) { return {kFail, {}, std::move(text), {}}; }
};

// The records of one kind that an organisation's plan writes. The executor
// asks, record by record or step by step: refusals first, then the lookups'
// values, hands over what they found, asks for the write and its body, and
// hands back the identifier written. The texts of every failure are worded
// here, once for every mode.
class RecordSet {
 public:
  virtual ~RecordSet() = default;

  virtual std::size_t size() const = 0;

  // The error of a record refused before any request; none by default.
  virtual std::optional<std::string> Refusal(std::size_t) const { return std::nullopt; }

  // The reads, in order; none by default.
  virtual std::span<const Lookup> Lookups() const { return {}; }
  // The value record `i` looks up; empty: no lookup for it.
  virtual std::string_view LookupValue(std::size_t, std::size_t) const { return {}; }
  // The lookup of record `i` succeeded: `found` is its first match (or, for
  // a lookup of every match, each match in turn), or null when none matched.
  virtual void Found(std::size_t, std::size_t, const FoundRecord*) {}
  // The error of a record whose own lookup failed with `cause`.
  virtual std::string LookupFailed(std::size_t, std::size_t, const std::string& cause) const {
    return cause;
  }
  // The error of the records of `values` distinct values looked up together.
  virtual std::string LookupsFailed(std::size_t, std::size_t, const std::string& cause) const {
    return cause;
  }

  virtual Decision Decide(std::size_t i) = 0;
  // The body of record `i`'s write, as Decide chose it.
  virtual void Encode(std::size_t, BodySink&) const {}
  // Record `i` now has the Salesforce identifier `id`.
  virtual void Written(std::size_t, const std::string&) {}
  // The error of a write that returned no record, or no identifier.
  virtual std::string WriteFailed(std::size_t) const { return "object nil returned"; }
  virtual std::string IDMissing(std::size_t) const { return "id not returned"; }

  // The line a dry run logs instead of the write.
  virtual std::string DryRunLine(std::size_t, const Write&) const { return {}; }
};

// Where an executor reports what became of the records; the run logs and
// counts. Lines of one request per record come as each record ends; those of
// a step of many records come once the step is done.
class Outcomes {
 public:
  virtual ~Outcomes() = default;
  virtual void Succeeded(std::size_t i) = 0;
  virtual void Failed(std::size_t i, std::string message) = 0;
  // A request (or lookup) that failed as a whole, for the records it carried.
  virtual void GroupFailed(std::int64_t records, std::string cause) = 0;
  // Not sent: the organisation's daily API limit was reached.
  virtual void Unwritten(std::int64_t records) = 0;
  // Not attempted: the session ended and no new one could be opened.
  virtual void NotAttempted(std::int64_t records) = 0;
};

// What the record sets read and decide, besides what every run does: the
// modes that change which records are written. Chosen once from the
// configuration; a new one is a member here and a change to the sets.
struct RecordOptions {
  // A record whose Salesforce record already holds every value it would
  // write is left as it is.
  bool skipUnchanged = false;
};

// Pages one IN query may take before it fails: a server that never stops
// paging would otherwise hold the run.
inline constexpr int kMaxQueryPages = 10000;

inline constexpr char kBatchSizeVariable[] = "SALESFORCE_BATCH_SIZE";

// The value of SALESFORCE_BATCH_SIZE: unset, empty or "1" give 1 (a request
// per record); a whole number from 2 to 200 gives the batch size; anything
// else is an error naming the variable, the value and the range.
platform::Result<std::size_t> ParseBatchSize(std::string_view value);

// The daily API limit as the executor last saw it.
struct APILimit {
  bool reached = false;   // a request was refused for it, and none followed
  std::string limitInfo;  // the last Sforce-Limit-Info, e.g. "api-usage=25/15000"
};

// "api-usage=used/limit" out of a Sforce-Limit-Info value; empty when absent.
std::string APIUsage(std::string_view limitInfo);

class Executor {
 public:
  virtual ~Executor() = default;
  // Carries out the whole set, reporting each record's end in `outcomes`.
  virtual void Run(RecordSet& records, Outcomes& outcomes) = 0;
  // What the run says of the API limit at its end; none where the mode does
  // not follow it.
  virtual std::optional<APILimit> Limit() const = 0;
};

// The executors, one of which the start-up chooses from the configuration.
// One request per record: each record's lookups (`= value LIMIT 1`), then its
// write, in record order.
std::unique_ptr<Executor> NewOneByOne(crmkit::Client& client);
// Batch mode: `size` (2 to 200) records per request, lookups as IN queries,
// writes in sObject Collections.
std::unique_ptr<Executor> NewCollections(crmkit::Client& client, std::size_t size,
                                         int maxQueryPages = kMaxQueryPages);
// Every read either of those makes for `size`, and no write: each write
// becomes a line, and the record goes on as if it had been written.
std::unique_ptr<Executor> NewDryRun(crmkit::Client& client, std::size_t size);

}  // namespace salesforce
