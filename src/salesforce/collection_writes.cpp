// The writes of batch mode: many records to a request through Salesforce's
// sObject Collections, each record's body as its RecordSet encodes it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "crmkit/collections.h"
#include "crmkit/json.h"
#include "platform/json_writer.h"
#include "platform/retry.h"
#include "salesforce/executor_internal.h"

namespace salesforce {
namespace {

// `,"name":value` for each field, in the order the record's encoder gives
// them. The writer copies runs that need no escaping whole, which matters at
// thousands of fields per request.
class JSONMembers : public BodySink {
 public:
  explicit JSONMembers(std::string& out) : out_(out) {}

  void Text(std::string_view name, std::string_view value) override {
    open(name);
    platform::json::AppendString(out_, value);
  }
  void Number(std::string_view name, std::int64_t value) override {
    open(name);
    platform::json::AppendInt(out_, value);
  }
  void Null(std::string_view name) override {
    open(name);
    out_ += "null";
  }
  void Raw(std::string_view name, const crmkit::Value& value) override {
    open(name);
    // A value read from an answer always has a JSON form.
    (void)crmkit::AppendJSON(out_, value);
  }

 private:
  void open(std::string_view name) {
    out_ += ",\"";
    out_ += name;  // field names are plain ASCII
    out_ += "\":";
  }

  std::string& out_;
};

// {"attributes":{"type":T},"id":...,fields...}: an update names its record by
// "id"; an upsert carries its key among the fields.
void appendRecord(std::string& out, const RecordSet& records, const PendingWrite& pending) {
  out += R"({"attributes":{"type":)";
  platform::json::AppendString(out, pending.write.object);
  out += '}';
  if (pending.write.operation == Operation::kUpdate) {
    out += R"(,"id":)";
    platform::json::AppendString(out, pending.write.id);
  }
  JSONMembers members(out);
  records.Encode(pending.record, members);
  out += '}';
}

// The body of a collection write of the writes at `positions`.
std::string collectionBody(const RecordSet& records, const std::vector<PendingWrite>& pending,
                           const std::vector<std::size_t>& positions) {
  std::string body = R"({"allOrNone":false,"records":[)";
  body.reserve(positions.size() * 640);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) body += ',';
    appendRecord(body, records, pending[positions[i]]);
  }
  body += "]}";
  return body;
}

// A record refused only because Salesforce could not take it at that moment
// was not written, so sending it again does no harm.
bool refusedForNow(const crmkit::RecordResult& result) {
  return !result.success && !result.errors.empty() &&
         std::ranges::all_of(result.errors, [](const crmkit::RecordError& error) {
           return error.statusCode == "UNABLE_TO_LOCK_ROW" ||
                  error.statusCode == "SERVER_UNAVAILABLE";
         });
}

// One request of a collection: where it goes and which writes it carries.
struct Chunk {
  const char* method;
  std::string path;
  std::vector<std::size_t> positions;
};

// With retries on, sends the records refused for now again, those alone, as
// long as retries are left; each new result replaces the old one. A retry
// that fails as a whole leaves the records with their refusals.
void retryRefusedRecords(Channel& channel, const RecordSet& records,
                         const std::vector<PendingWrite>& pending, const Chunk& chunk,
                         std::vector<crmkit::RecordResult>& results) {
  platform::Retries* retries = channel.client.RetryPolicy();
  if (retries == nullptr) return;
  std::chrono::milliseconds waited{0};
  for (int retry = 1; retry <= retries->Limit() && !channel.limit.reached; ++retry) {
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (refusedForNow(results[i])) again.push_back(i);
    }
    if (again.empty()) return;
    if (!retries->Before(
            chunk.method, channel.client.InstanceURL() + chunk.path, retry,
            retries->Wait(retry, nullptr),
            fmt::format("{} on {} of {} records", results[again.front()].errors[0].statusCode,
                        again.size(), results.size()),
            waited))
      return;
    std::vector<std::size_t> positions;
    positions.reserve(again.size());
    for (std::size_t j : again) positions.push_back(chunk.positions[j]);
    crmkit::HttpResult answer =
        channel.Send(chunk.method, chunk.path, collectionBody(records, pending, positions));
    if (answer.error) return;
    auto retried = crmkit::ParseCollectionResults(answer.value.data);
    if (!retried || retried->size() != again.size()) return;
    for (std::size_t j = 0; j < again.size(); ++j) results[again[j]] = std::move((*retried)[j]);
  }
}

// One collection request. Returns the results, one per record, or nothing
// when the request failed as a whole (reported in `step`, or counted unwritten
// at the limit).
std::optional<std::vector<crmkit::RecordResult>> writeChunk(
    Channel& channel, const RecordSet& records, const std::vector<PendingWrite>& pending,
    const Chunk& chunk, Outcomes& outcomes, StepOutcome& step) {
  const auto all = static_cast<std::int64_t>(chunk.positions.size());
  if (channel.limit.reached) {
    outcomes.Unwritten(all);
    return std::nullopt;
  }
  crmkit::HttpResult answer =
      channel.Send(chunk.method, chunk.path, collectionBody(records, pending, chunk.positions));
  if (channel.limit.reached) {
    outcomes.Unwritten(all);
    return std::nullopt;
  }
  if (answer.error) {
    step.groupFailures.emplace_back(all, std::move(answer.error->message));
    return std::nullopt;
  }
  auto results = crmkit::ParseCollectionResults(answer.value.data);
  if (!results) {
    step.groupFailures.emplace_back(all, "unreadable answer: " + results.error().message);
    return std::nullopt;
  }
  if (results->size() != chunk.positions.size()) {
    step.groupFailures.emplace_back(all, fmt::format("the answer holds {} results for {} records",
                                                     results->size(), chunk.positions.size()));
    return std::nullopt;
  }
  retryRefusedRecords(channel, records, pending, chunk, *results);
  return std::move(*results);
}

// The requests of `pending`: updates by id, then creations, each in runs of
// `size`; then upserts per object and key field, where a record repeated in
// a step goes into a later request, so that its last write wins.
std::vector<Chunk> chunksOf(Channel& channel, const std::vector<PendingWrite>& pending) {
  std::vector<Chunk> chunks;
  const std::string collection = channel.client.RestPath("composite/sobjects");
  for (const auto& [operation, method] :
       {std::pair{Operation::kUpdate, "PATCH"}, std::pair{Operation::kCreate, "POST"}}) {
    Chunk chunk{method, collection, {}};
    for (std::size_t p = 0; p < pending.size(); ++p) {
      if (pending[p].write.operation != operation) continue;
      chunk.positions.push_back(p);
      if (chunk.positions.size() == channel.size) {
        chunks.push_back(chunk);
        chunk.positions.clear();
      }
    }
    if (!chunk.positions.empty()) chunks.push_back(std::move(chunk));
  }
  // Upserts go to an address of their object and key field.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> upserts;
  for (std::size_t p = 0; p < pending.size(); ++p) {
    const Write& write = pending[p].write;
    if (write.operation != Operation::kUpsert) continue;
    const std::string path =
        fmt::format("{}/{}/{}", collection, write.object, write.externalIDField);
    auto group =
        std::ranges::find(upserts, path, &std::pair<std::string, std::vector<std::size_t>>::first);
    if (group == upserts.end()) group = upserts.insert(upserts.end(), {path, {}});
    group->second.push_back(p);
  }
  for (auto& [path, positions] : upserts) {
    std::vector<std::string_view> ids;
    ids.reserve(positions.size());
    for (std::size_t p : positions) ids.push_back(pending[p].write.externalID);
    for (std::vector<std::size_t>& run : ChunkByDistinctIds(ids, channel.size)) {
      for (std::size_t& position : run) position = positions[position];
      chunks.push_back({"PATCH", path, std::move(run)});
    }
  }
  return chunks;
}

}  // namespace

void WriteCollections(Channel& channel, RecordSet& records,
                      const std::vector<PendingWrite>& pending, Outcomes& outcomes,
                      StepOutcome& step) {
  const std::vector<Chunk> chunks = chunksOf(channel, pending);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const Chunk& chunk = chunks[c];
    // The session is gone for good: nothing more is sent, or said, of the step.
    if (channel.client.RenewalFailure()) {
      std::int64_t left = 0;
      for (std::size_t rest = c; rest < chunks.size(); ++rest)
        left += static_cast<std::int64_t>(chunks[rest].positions.size());
      outcomes.NotAttempted(left);
      return;
    }
    auto results = writeChunk(channel, records, pending, chunk, outcomes, step);
    if (!results) continue;
    for (std::size_t i = 0; i < chunk.positions.size(); ++i) {
      const crmkit::RecordResult& result = (*results)[i];
      const PendingWrite& write = pending[chunk.positions[i]];
      if (!result.success) {
        step.failures.emplace_back(write.record, crmkit::FormatRecordErrors(result.errors));
        continue;
      }
      // An update keeps the identifier of the record it names, as a single
      // update does.
      const std::string id =
          write.write.operation == Operation::kUpdate ? std::string(write.write.id) : result.id;
      if (id.empty()) {
        step.failures.emplace_back(write.record, records.IDMissing(write.record));
        continue;
      }
      records.Written(write.record, id);
      outcomes.Succeeded(write.record);
    }
  }
}

std::vector<std::vector<std::size_t>> ChunkByDistinctIds(const std::vector<std::string_view>& ids,
                                                         std::size_t size) {
  std::vector<std::vector<std::size_t>> chunks;
  std::unordered_map<std::string_view, std::size_t> lastChunk;
  lastChunk.reserve(ids.size());
  std::size_t open = 0;  // every chunk before it is full
  for (std::size_t pos = 0; pos < ids.size(); ++pos) {
    std::size_t c = open;
    const auto [seen, fresh] = lastChunk.try_emplace(ids[pos], 0);
    if (!fresh) c = std::max(c, seen->second + 1);
    while (c < chunks.size() && chunks[c].size() >= size) ++c;
    if (c == chunks.size()) {
      chunks.emplace_back();
      chunks.back().reserve(size);
    }
    chunks[c].push_back(pos);
    seen->second = c;
    while (open < chunks.size() && chunks[open].size() >= size) ++open;
  }
  return chunks;
}

}  // namespace salesforce
