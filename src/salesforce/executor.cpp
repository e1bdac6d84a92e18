// The executors: one request per record, sObject Collections, and the dry
// run over either's reads. Each takes a RecordSet through the same stages
// (refusals, lookups, decisions, writes); they differ in how many records a
// request carries and in what a write is.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"
#include "salesforce/executor_internal.h"

namespace salesforce {
namespace {

// The identifier a dry run gives a record that a real run would create; it
// never reaches Salesforce.
constexpr char kDryRunCreatedID[] = "(to be created)";

// How one record's write goes: as a request of its own, or as a dry run's
// line; the identifier written, or the record's error text.
using WriteOneRecord = std::function<platform::Result<std::string>(
    crmkit::Client&, const RecordSet&, std::size_t, const Write&)>;
// How a step's writes go: in sObject Collections, or as a dry run's lines.
using WriteRecords = std::function<void(Channel&, RecordSet&, const std::vector<PendingWrite>&,
                                        Outcomes&, StepOutcome&)>;

// What a dry run says instead of a write, and the identifier the record then
// takes, so that the records that depend on it go on as they would.
platform::Result<std::string> dryRunWrite(crmkit::Client&, const RecordSet& records, std::size_t i,
                                          const Write& write) {
  platform::log::Infof("{}", records.DryRunLine(i, write));
  if (write.operation == Operation::kUpdate) return std::string(write.id);
  if (write.operation == Operation::kCreate) return std::string(kDryRunCreatedID);
  return std::string();
}

// The dry run's lines of a step, in the order the requests would go:
// updates, creations, upserts.
void dryRunWrites(Channel& channel, RecordSet& records, const std::vector<PendingWrite>& pending,
                  Outcomes& outcomes, StepOutcome&) {
  for (Operation operation : {Operation::kUpdate, Operation::kCreate, Operation::kUpsert}) {
    for (const PendingWrite& write : pending) {
      if (write.write.operation != operation) continue;
      if (auto id = dryRunWrite(channel.client, records, write.record, write.write); !id->empty())
        records.Written(write.record, *id);
      outcomes.Succeeded(write.record);
    }
  }
}

// Lookups with IN queries over every record that has a value, each distinct
// value once; the records of a run that could not be looked up fail together
// and are marked settled. Returns false when the step cannot go on (the
// session is gone).
bool lookupInChunks(Channel& channel, RecordSet& records, std::size_t lookup, std::size_t size,
                    std::vector<bool>& settled, StepOutcome& step) {
  const Lookup& what = records.Lookups()[lookup];
  // Distinct values in order of first use; the records of each value are
  // chained from its first one, so that no list is kept per value.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::string_view> values;
  std::vector<std::size_t> firstRecord;
  std::vector<std::size_t> nextRecord(records.size(), kNone);
  {
    std::unordered_map<std::string_view, std::size_t> valueOf;
    std::vector<std::size_t> lastRecord;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (settled[i]) continue;
      const std::string_view value = records.LookupValue(lookup, i);
      if (value.empty()) continue;
      auto [entry, fresh] = valueOf.try_emplace(value, values.size());
      if (fresh) {
        values.push_back(value);
        firstRecord.push_back(i);
        lastRecord.push_back(i);
      } else {
        nextRecord[lastRecord[entry->second]] = i;
        lastRecord[entry->second] = i;
      }
    }
  }
  const auto eachRecordOf = [&](std::size_t v, auto visit) {
    for (std::size_t i = firstRecord[v]; i != kNone; i = nextRecord[i]) visit(i);
  };
  std::vector<bool> matched(values.size(), false);
  const std::vector<FailedRun> failedRuns =
      LookupChunked(channel, what, values, size, [&](std::size_t v, FoundRecord found) {
        matched[v] = true;
        eachRecordOf(v, [&](std::size_t i) { records.Found(lookup, i, &found); });
      });

  std::vector<bool> failedValue(values.size(), false);
  for (const FailedRun& run : failedRuns) {
    std::int64_t count = 0;
    for (std::size_t v = run.first; v < run.last; ++v) {
      failedValue[v] = true;
      eachRecordOf(v, [&](std::size_t i) {
        settled[i] = true;
        ++count;
      });
    }
    step.groupFailures.emplace_back(count,
                                    records.LookupsFailed(lookup, run.last - run.first, run.cause));
  }
  // The run that met the end of the session has failed above; the others
  // were never sent.
  if (channel.client.RenewalFailure()) return false;
  // Values the limit left unread are neither found nor failed: their records
  // go on, and are counted unwritten with the rest.
  if (!channel.limit.reached) {
    for (std::size_t v = 0; v < values.size(); ++v) {
      if (!matched[v] && !failedValue[v])
        eachRecordOf(v, [&](std::size_t i) { records.Found(lookup, i, nullptr); });
    }
  }
  return true;
}

std::int64_t unsettled(const std::vector<bool>& settled) {
  std::int64_t n = 0;
  for (bool done : settled) n += done ? 0 : 1;
  return n;
}

// Record by record: each record's lookups, then its write, before the next
// record; lines come as each record ends. Lookups made for every mode with IN
// queries run first, over all the records.
class OneByOne : public Executor {
 public:
  OneByOne(crmkit::Client& client, WriteOneRecord write)
      : channel_{client}, write_(std::move(write)) {}

  void Run(RecordSet& records, Outcomes& outcomes) override {
    crmkit::Client& client = channel_.client;
    // The session is gone for good: nothing more is sent, or said.
    if (client.RenewalFailure()) {
      outcomes.NotAttempted(static_cast<std::int64_t>(records.size()));
      return;
    }
    std::vector<bool> settled(records.size(), false);
    if (!chunkedLookups(records, settled, outcomes)) return;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (settled[i]) continue;
      if (client.RenewalFailure()) {
        outcomes.NotAttempted(unsettled(settled));
        return;
      }
      settled[i] = true;
      runRecord(records, i, outcomes);
    }
  }

  std::optional<APILimit> Limit() const override { return std::nullopt; }

 private:
  // The lookups that go in IN queries whatever the mode; false when the
  // session ended meanwhile.
  bool chunkedLookups(RecordSet& records, std::vector<bool>& settled, Outcomes& outcomes) {
    const std::span<const Lookup> lookups = records.Lookups();
    bool any = false;
    for (const Lookup& lookup : lookups) any = any || lookup.alwaysChunked;
    if (!any) return true;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (auto refusal = records.Refusal(i)) {
        settled[i] = true;
        outcomes.Failed(i, std::move(*refusal));
      }
    }
    StepOutcome step;
    for (std::size_t l = 0; l < lookups.size(); ++l) {
      if (!lookups[l].alwaysChunked) continue;
      if (!lookupInChunks(channel_, records, l, kMaxBatchSize, settled, step)) break;
    }
    for (auto& [count, cause] : step.groupFailures) outcomes.GroupFailed(count, std::move(cause));
    if (channel_.client.RenewalFailure()) {
      outcomes.NotAttempted(unsettled(settled));
      return false;
    }
    return true;
  }

  void runRecord(RecordSet& records, std::size_t i, Outcomes& outcomes) {
    if (auto refusal = records.Refusal(i)) {
      outcomes.Failed(i, std::move(*refusal));
      return;
    }
    const std::span<const Lookup> lookups = records.Lookups();
    for (std::size_t l = 0; l < lookups.size(); ++l) {
      if (lookups[l].alwaysChunked) continue;
      const std::string_view value = records.LookupValue(l, i);
      if (value.empty()) continue;
      auto found = LookupOne(channel_.client, lookups[l], value);
      if (!found) {
        outcomes.Failed(i, records.LookupFailed(l, i, found.error().message));
        return;
      }
      if (found->empty()) records.Found(l, i, nullptr);
      for (const FoundRecord& match : *found) records.Found(l, i, &match);
    }
    const Decision decision = records.Decide(i);
    switch (decision.kind) {
      case Decision::kFail:
        outcomes.Failed(i, decision.failure);
        return;
      case Decision::kSkip:
        records.Written(i, decision.id);
        outcomes.Succeeded(i);
        return;
      case Decision::kWrite:
        break;
    }
    auto id = write_(channel_.client, records, i, decision.write);
    if (!id) {
      outcomes.Failed(i, std::move(id.error().message));
      return;
    }
    if (!id->empty()) records.Written(i, *id);
    outcomes.Succeeded(i);
  }

  Channel channel_;
  WriteOneRecord write_;
};

// Step by step over all the records: the refusals, each lookup in IN queries,
// the decisions, then the writes in sObject Collections; the lines of the
// records that failed come once the step is done, then those of whole
// requests. The first answer at the daily API limit stops every further
// request of the run.
class Collections : public Executor {
 public:
  Collections(crmkit::Client& client, std::size_t size, int maxQueryPages, WriteRecords write)
      : channel_{client, size, maxQueryPages}, write_(std::move(write)) {}

  void Run(RecordSet& records, Outcomes& outcomes) override {
    StepOutcome step;
    run(records, outcomes, step);
    for (auto& [i, message] : step.failures) outcomes.Failed(i, std::move(message));
    for (auto& [count, cause] : step.groupFailures) outcomes.GroupFailed(count, std::move(cause));
  }

  std::optional<APILimit> Limit() const override { return channel_.limit; }

 private:
  void run(RecordSet& records, Outcomes& outcomes, StepOutcome& step) {
    crmkit::Client& client = channel_.client;
    if (client.RenewalFailure()) {
      outcomes.NotAttempted(static_cast<std::int64_t>(records.size()));
      return;
    }
    if (channel_.limit.reached) {
      outcomes.Unwritten(static_cast<std::int64_t>(records.size()));
      return;
    }
    std::vector<bool> settled(records.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (auto refusal = records.Refusal(i)) {
        settled[i] = true;
        step.failures.emplace_back(i, std::move(*refusal));
      }
    }
    const std::span<const Lookup> lookups = records.Lookups();
    for (std::size_t l = 0; l < lookups.size() && !channel_.limit.reached; ++l) {
      const std::size_t size = lookups[l].alwaysChunked ? kMaxBatchSize : channel_.size;
      if (!lookupInChunks(channel_, records, l, size, settled, step)) {
        outcomes.NotAttempted(unsettled(settled));
        return;
      }
    }
    if (channel_.limit.reached) {
      outcomes.Unwritten(unsettled(settled));
      return;
    }

    std::vector<PendingWrite> pending;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (settled[i]) continue;
      Decision decision = records.Decide(i);
      switch (decision.kind) {
        case Decision::kFail:
          step.failures.emplace_back(i, std::move(decision.failure));
          break;
        case Decision::kSkip:
          records.Written(i, decision.id);
          outcomes.Succeeded(i);
          break;
        case Decision::kWrite:
          pending.push_back({i, decision.write});
          break;
      }
    }
    write_(channel_, records, pending, outcomes, step);
  }

  Channel channel_;
  WriteRecords write_;
};

// The end of a run of one record, for Push.
class OneRecord : public Outcomes {
 public:
  void Succeeded(std::size_t) override { succeeded = true; }
  void Failed(std::size_t, std::string message) override {
    if (!failure) failure = std::move(message);
  }
  void GroupFailed(std::int64_t, std::string cause) override {
    if (!failure) failure = std::move(cause);
  }
  void Unwritten(std::int64_t) override {}
  void NotAttempted(std::int64_t) override {}

  bool succeeded = false;
  std::optional<std::string> failure;
};

}  // namespace

platform::Status RunOne(crmkit::Client& client, RecordSet& records) {
  OneRecord outcome;
  OneByOne(client, WriteOne).Run(records, outcome);
  if (outcome.failure) return platform::Fail(std::move(*outcome.failure));
  if (outcome.succeeded) return {};
  // Only a session that ended for good leaves a record unattempted.
  const auto& gone = client.RenewalFailure();
  return platform::Fail(gone ? gone->message : std::string("record not attempted"));
}

platform::Result<std::size_t> ParseBatchSize(std::string_view value) {
  if (value.empty()) return 1;
  const bool digits = value.size() <= 3 && std::all_of(value.begin(), value.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    std::size_t n = 0;
    for (char c : value) n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n >= 1 && n <= kMaxBatchSize) return n;
  }
  return platform::Fail(fmt::format(
      "Environment variable {} is '{}': it must be a whole number from 2 to {} for batch mode, "
      "or 1 (or empty, or unset) for one request per record",
      kBatchSizeVariable, value, kMaxBatchSize));
}

std::unique_ptr<Executor> NewOneByOne(crmkit::Client& client) {
  return std::make_unique<OneByOne>(client, WriteOne);
}

std::unique_ptr<Executor> NewCollections(crmkit::Client& client, std::size_t size,
                                         int maxQueryPages) {
  return std::make_unique<Collections>(client, size, maxQueryPages, WriteCollections);
}

std::unique_ptr<Executor> NewDryRun(crmkit::Client& client, std::size_t size) {
  if (size > 1) return std::make_unique<Collections>(client, size, kMaxQueryPages, dryRunWrites);
  return std::make_unique<OneByOne>(client, dryRunWrite);
}

}  // namespace salesforce
