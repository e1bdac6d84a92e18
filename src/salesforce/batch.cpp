/*
 * Pushes licences and assets to Salesforce with many records per request. PushLicences and
 * PushAssets first set aside the records that cannot be sent, then look up what Salesforce already
 * holds through lookupIn, and last write the remainder in chunks through writeCollection. Every
 * request goes through send, which notes the daily limit in the shared Batch; from then on the
 * steps send nothing more and count what is left as unwritten. The lookup has to precede the
 * write, because it decides between update and creation for a licence and fills the Atera link of
 * an asset.
 */
#include "salesforce/batch.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "crmkit/collections.h"
#include "platform/ascii.h"
#include "platform/form.h"
#include "platform/json_writer.h"
#include "platform/timestamp.h"
#include "salesforce/dry_run.h"
#include "salesforce/records_internal.h"

namespace salesforce {
namespace {

constexpr char kAteraObject[] = "Asset_Atera__c";
constexpr char kAteraSerialField[] = "Vendor_Serial_Number__c";
constexpr char kLimitErrorCode[] = "REQUEST_LIMIT_EXCEEDED";
// The IN list's separator and its closing parenthesis, as they travel in the address.
constexpr std::size_t kEscapedComma = 3;
constexpr char kEscapedClose[] = "%29";

// One request of batch mode. Keeps the API usage the answer reports, and
// notes the daily limit so that no further request is made.
crmkit::httpResult send(Batch& batch, const char* method, const std::string& path,
                        std::optional<std::string> body) {
  // `body` is moved into the call, so it is gone afterwards; the caller builds a new one for each
  // attempt.
  crmkit::httpResult answer = batch.client->Send(method, path, std::move(body));
  // An answer without usage information leaves the last known figure in place.
  if (!answer.value.limitInfo.empty()) batch.limitInfo = answer.value.limitInfo;
  // The flag is set here and not cleared in this code, so one such answer ends the requests of all
  // later steps that share the batch. A 403 with another error code is an ordinary failure.
  if (answer.value.status == 403 && answer.value.errorCode == kLimitErrorCode)
    batch.limitReached = true;
  return answer;
}

// Every page of one query, in the order Salesforce returned the records.
platform::Result<std::vector<crmkit::KeyedRecord>> queryAllPages(Batch& batch, std::string path,
                                                                 std::string_view field) {
  std::vector<crmkit::KeyedRecord> records;
  for (int pages = 0;; ++pages) {
    // Tested before the request, so at most maxQueryPages pages are fetched: with a maximum of 2,
    // a third page is not asked for and the whole query fails. This also ends a chain of pages
    // that would never finish.
    if (pages == batch.maxQueryPages)
      return platform::Fail(fmt::format("query answered more than {} pages", batch.maxQueryPages));
    crmkit::httpResult answer = send(batch, "GET", path, std::nullopt);
    // A failure on a later page drops the pages already read, so the caller gets the complete
    // answer or none of it.
    if (answer.error) return platform::Fail(std::move(*answer.error));
    auto page = crmkit::ParseKeyedPage(answer.value.data, field);
    if (!page) return platform::Fail(std::move(page.error()));
    if (records.empty()) {
      records = std::move(page->Records);
    } else {
      std::move(page->Records.begin(), page->Records.end(), std::back_inserter(records));
    }
    // Without an address for the next page the query ends, even if the answer does not say that it
    // is done.
    if (page->Done || page->NextRecordsURL.empty()) return records;
    path = page->NextRecordsURL;
  }
}

// A run of lookup values whose query failed, with the cause.
struct FailedRun {
  // Positions in the list of values given to lookupIn, with `last` one past the end: first 200 and
  // last 400 stand for 200 values.
  std::size_t first = 0;
  std::size_t last = 0;
  std::string cause;
};

// `SELECT Id, field FROM object WHERE field IN (...)` over `values`, in runs
// that keep each address short. Calls onMatch(i, record) for each value that a
// returned record answers, with the first such record, as each run comes
// back: an organisation's matches are never held all at once. Stops at the
// daily limit, leaving the rest unmatched; returns the runs that failed.
template <typename OnMatch>
std::vector<FailedRun> lookupIn(Batch& batch, std::string_view object, std::string_view field,
                                const std::vector<std::string_view>& values, OnMatch onMatch) {
  std::vector<FailedRun> failed;
  if (values.empty()) return failed;
  crmkit::Client& client = *batch.client;

  // The fixed part is escaped once and its length counted once; only the values differ from run to
  // run.
  const std::string head = platform::QueryEscape(
      fmt::format("SELECT Id, {} FROM {} WHERE {} IN (", field, object, field));
  const std::string root = client.RestPath("query?q=");
  const auto escape = [](std::string_view value) {
    return platform::QueryEscape(soqlLiteral(value));
  };
  // Only the lengths are kept: each run escapes its values again as it goes.
  std::vector<std::size_t> lengths;
  // These lengths must come from the same escaping that builds the path below, or the runs would
  // be cut for addresses of another length.
  lengths.reserve(values.size());
  for (std::string_view value : values) lengths.push_back(escape(value).size());
  // The address Salesforce sees starts with the instance's.
  const std::size_t fixed =
      client.InstanceURL().size() + root.size() + head.size() + sizeof kEscapedClose - 1;

  for (const auto& [first, last] : ChunkQueryValues(lengths, fixed, batch.size)) {
    // The runs left over are not reported as failed. The write step that follows sees the same
    // flag and counts their records as unwritten, so reporting them here too would count them
    // twice.
    if (batch.limitReached) break;
    // Without a session each remaining run is recorded as failed with the authentication error and
    // no request is made for it.
    if (!client.LoggedIn()) {
      failed.push_back({first, last, crmkit::ErrAuthentication.message});
      continue;
    }
    std::string path = root + head;
    for (std::size_t i = first; i < last; ++i) {
      if (i > first) path += "%2C";
      path += escape(values[i]);
    }
    path += kEscapedClose;

    auto records = queryAllPages(batch, std::move(path), field);
    // Tested before the error, since the request that meets the limit would otherwise be recorded
    // as a failed run besides being counted as unwritten.
    if (batch.limitReached) break;
    if (!records) {
      failed.push_back({first, last, records.error().message});
      continue;
    }
    // Salesforce compares text without regard to case, so a record answers
    // every value of the run that equals its field so compared.
    std::unordered_map<std::string, std::vector<std::size_t>> byFolded;
    // One folded key can stand for several positions: "ab1" and "AB1" in the same run both get the
    // record whose field is "Ab1".
    for (std::size_t i = first; i < last; ++i)
      byFolded[platform::ascii::Lower(values[i])].push_back(i);
    // Indexed from the start of the run, so value i is at i - first. It makes the first record win
    // when several records hold the same key, and onMatch runs at most once per value.
    std::vector<bool> answered(last - first, false);
    for (const crmkit::KeyedRecord& record : *records) {
      const auto hit = byFolded.find(platform::ascii::Lower(record.Key));
      if (hit == byFolded.end()) continue;
      for (std::size_t i : hit->second) {
        if (answered[i - first]) continue;
        answered[i - first] = true;
        onMatch(i, record);
      }
    }
  }
  return failed;
}

// `,"name":"value"`. The writer copies runs that need no escaping whole,
// which matters at thousands of fields per request.
void appendField(std::string& out, std::string_view name, std::string_view value) {
  // The leading comma requires that something already stands in the object; openRecord sees to
  // that with its "attributes" member.
  out += ",\"";
  out += name;  // field names are plain ASCII
  out += "\":";
  platform::json::AppendString(out, value);
}

// Leaves the record's object open: only the inner "attributes" object is closed here, and the
// caller adds its fields and the last brace.
void openRecord(std::string& out, std::string_view type) {
  out += R"({"attributes":{"type":)";
  platform::json::AppendString(out, type);
  out += '}';
}

// `,"name":value` of one member: a text (an instant as RFC 3339 text at whole
// seconds) or a whole number.
template <class R>
void appendMember(std::string& out, const R& record, const RecordField<R>& member) {
  // The member's pointers are tried in the order number, text, instant. The last is used without a
  // test, so a member with neither of the first two must have an instant.
  if (member.number != nullptr) {
    out += ",\"";
    out += member.name;
    out += "\":";
    platform::json::AppendInt(out, record.*member.number);
  } else if (member.text != nullptr) {
    appendField(out, member.name, record.*member.text);
  } else {
    appendField(out, member.name, platform::FormatRfc3339Seconds(record.*member.instant));
  }
}

// The written licence members in byte order of their Salesforce names, the
// order in which a single write's body lists them.
const std::vector<const RecordField<Licence>*>& licenceMembersByName() {
  // Built and sorted on the first call, then shared by all later ones. The list holds pointers
  // into kLicenceMembers, and members without a name are left out because they are not written.
  static const std::vector<const RecordField<Licence>*> sorted = [] {
    std::vector<const RecordField<Licence>*> members;
    for (const RecordField<Licence>& member : kLicenceMembers) {
      if (!member.name.empty()) members.push_back(&member);
    }
    std::ranges::sort(members, {}, [](const RecordField<Licence>* member) {
      return std::string_view(member->name);
    });
    return members;
  }();
  return sorted;
}

// The same fields as an update or a creation of a single licence.
void appendLicence(std::string& out, const LicenceWork& work) {
  const Licence& licence = *work.licence;
  openRecord(out, kLicenceObject);
  // The identifier tells Salesforce which record to update; a creation goes without one.
  if (work.found) appendField(out, "id", work.existingID);
  for (const RecordField<Licence>* member : licenceMembersByName()) {
    // Such a field is written only when the record is created, with its fixed text and not a value
    // of the licence. An update leaves it out, so what the record holds stays.
    if (member->createdAs != nullptr) {
      if (!work.found) appendField(out, member->name, member->createdAs);
    } else if (member->key && work.found) {
      // The lookup ignores case, so the stored key can differ from the licence's. An update
      // repeats the stored one: a licence "ab1" found as "AB1" sends "AB1" and leaves the key
      // unchanged.
      appendField(out, member->name, work.existingKey);
    } else {
      appendMember(out, licence, *member);
    }
  }
  out += '}';
}

void appendAsset(std::string& out, const Asset& asset) {
  openRecord(out, kAssetObject);
  for (const RecordField<Asset>& member : kAssetMembers) {
    if (!member.name.empty()) appendMember(out, asset, member);
  }
  out += '}';
}

// The body of a collection write of the records `appendRecord` writes for
// positions 0 to count - 1.
template <class AppendRecord>
std::string collectionBody(std::size_t count, AppendRecord appendRecord) {
  // With allOrNone false, one refused record does not undo the others of the request, which is why
  // each result is looked at by itself later.
  std::string body = R"({"allOrNone":false,"records":[)";
  // Only an estimate that spares regrowth; a longer body still fits.
  body.reserve(count * 640);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    appendRecord(body, i);
  }
  body += "]}";
  return body;
}

// A record refused only because Salesforce could not take it at that moment
// was not written, so sending it again does no harm.
bool refusedForNow(const crmkit::RecordResult& result) {
  // Every error must be of the passing kind. A record with a locked row and, say, a missing field
  // would be refused again, so it is not resent, nor is a refusal that names no error.
  return !result.Success && !result.Errors.empty() &&
         std::ranges::all_of(result.Errors, [](const crmkit::RecordError& error) {
           return error.StatusCode == "UNABLE_TO_LOCK_ROW" ||
                  error.StatusCode == "SERVER_UNAVAILABLE";
         });
}

// With retries on, sends the records refused for now again, those alone, as
// long as retries are left; each new result replaces the old one. A retry
// that fails as a whole leaves the records with their refusals.
template <class AppendRecord>
void retryRefusedRecords(Batch& batch, const char* method, const std::string& path,
                         std::vector<crmkit::RecordResult>& results, AppendRecord appendRecord) {
  platform::Retries* retries = batch.client->RetryPolicy();
  // No retry policy means that retries are off.
  if (retries == nullptr) return;
  const std::string restPath = batch.client->RestPath(path);
  std::chrono::milliseconds waited{0};
  for (int retry = 1; retry <= retries->limit() && !batch.limitReached; ++retry) {
    // Positions in `results` of the records to send again. If records 1 and 3 of 5 are refused,
    // this is {1, 3}: the new request holds two records, and its answers 0 and 1 replace results 1
    // and 3.
    std::vector<std::size_t> again;
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (refusedForNow(results[i])) again.push_back(i);
    }
    if (again.empty()) return;
    // False ends the retries and the refusals stand. `waited` lives outside the loop, so it is
    // carried from one retry to the next.
    if (!retries->Before(
            method, batch.client->InstanceURL() + restPath, retry, retries->Wait(retry, nullptr),
            fmt::format("{} on {} of {} records", results[again.front()].Errors[0].StatusCode,
                        again.size(), results.size()),
            waited))
      return;
    crmkit::httpResult answer = send(
        batch, method, restPath, collectionBody(again.size(), [&](std::string& out, std::size_t j) {
          appendRecord(out, again[j]);
        }));
    if (answer.error) return;
    auto retried = crmkit::ParseCollectionResults(answer.value.data);
    // Answers are matched to records by position alone, so an answer of another length cannot be
    // assigned and the earlier refusals are kept.
    if (!retried || retried->size() != again.size()) return;
    for (std::size_t j = 0; j < again.size(); ++j) results[again[j]] = std::move((*retried)[j]);
  }
}

// One collection write of `count` records whose JSON texts `appendRecord`
// writes. Returns the results, one per record, or nothing when the request
// failed as a whole (reported in `outcome`, or counted unwritten at the limit).
template <class AppendRecord>
std::optional<std::vector<crmkit::RecordResult>> writeCollection(Batch& batch, const char* method,
                                                                 const std::string& path,
                                                                 std::size_t count,
                                                                 AppendRecord appendRecord,
                                                                 StepOutcome& outcome) {
  const auto all = static_cast<std::int64_t>(count);
  // Reached for each chunk that is still to come after the limit: its records are counted and no
  // body is built.
  if (batch.limitReached) {
    outcome.unwritten += all;
    return std::nullopt;
  }
  crmkit::httpResult answer =
      send(batch, method, batch.client->RestPath(path), collectionBody(count, appendRecord));
  // Has to precede the test for an error, so that a request refused for the daily limit counts its
  // records as unwritten and not as a group failure.
  if (batch.limitReached) {
    outcome.unwritten += all;
    return std::nullopt;
  }
  if (answer.error) {
    outcome.groupFailures.push_back({all, std::move(answer.error->message)});
    return std::nullopt;
  }
  auto results = crmkit::ParseCollectionResults(answer.value.data);
  if (!results) {
    outcome.groupFailures.push_back({all, "unreadable answer: " + results.error().message});
    return std::nullopt;
  }
  // The callers read result i as the answer for record i; with a different number, an identifier
  // could end up on the wrong record.
  if (results->size() != count) {
    outcome.groupFailures.push_back(
        {all, fmt::format("the answer holds {} results for {} records", results->size(), count)});
    return std::nullopt;
  }
  // Runs only once the first answer is known to hold one result per record, because the retries
  // write into it by position.
  retryRefusedRecords(batch, method, path, *results, appendRecord);
  return std::move(*results);
}

void writeLicenceChunks(Batch& batch, const char* method, const std::vector<LicenceWork*>& work,
                        StepOutcome& outcome) {
  // batch.size must be at least 1, or `first` would never advance. With size 200, 450 licences go
  // out as 200, 200 and 50.
  for (std::size_t first = 0; first < work.size(); first += batch.size) {
    const std::size_t count = std::min(batch.size, work.size() - first);
    auto results = writeCollection(
        batch, method, "composite/sobjects", count,
        [&](std::string& out, std::size_t i) { appendLicence(out, *work[first + i]); }, outcome);
    // The outcome already holds this chunk as a group failure or as unwritten; the next chunk is
    // still tried.
    if (!results) continue;
    for (std::size_t i = 0; i < count; ++i) {
      const crmkit::RecordResult& result = (*results)[i];
      LicenceWork& item = *work[first + i];
      Licence& licence = *item.licence;
      if (!result.Success) {
        outcome.failures.push_back({licence.ExternalID, crmkit::FormatRecordErrors(result.Errors)});
        continue;
      }
      // An update keeps the identifier that the lookup found, as a single update does.
      const std::string& id = item.found ? item.existingID : result.ID;
      // Success without an identifier counts as a failure, since the licence's ID would stay unset
      // for whatever needs it afterwards.
      if (id.empty()) {
        outcome.failures.push_back(
            {licence.ExternalID, fmt::format("id not returned: {}", formatRecord(licence))});
        continue;
      }
      licence.ID = id;
      ++outcome.succeeded;
    }
  }
}

}  // namespace

platform::Result<std::size_t> ParseBatchSize(std::string_view value) {
  if (value.empty()) return 1;
  // At most three digits keep the number below 1000, so the sum cannot overflow. Signs, blanks and
  // longer texts are refused here; "007" passes as 7, while "0" fails the range test below.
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

std::int64_t StepOutcome::errors() const {
  // Counts records, not messages: 2 single failures, 5 unwritten and one failed group of 200 make
  // 207.
  std::int64_t n = static_cast<std::int64_t>(failures.size()) + unwritten;
  for (const GroupFailure& group : groupFailures) n += group.count;
  return n;
}

std::vector<std::pair<std::size_t, std::size_t>> ChunkQueryValues(
    const std::vector<std::size_t>& lengths, std::size_t fixed, std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < lengths.size()) {
    const std::size_t first = i;
    // The first value of a run is taken whatever its length, so the loop always advances and a
    // value too long for the limit gets a run of its own.
    std::size_t length = fixed + lengths[i];
    ++i;
    // Each further value costs its own length and an escaped comma: with fixed 100 and lengths 10
    // and 20, the address grows from 110 to 133. The total must stay below kMaxQueryAddress, and a
    // run holds no more than `size` values. Five short values at size 2 give (0,2), (2,4), (4,5).
    while (i < lengths.size() && i - first < size &&
           length + kEscapedComma + lengths[i] < kMaxQueryAddress) {
      length += kEscapedComma + lengths[i];
      ++i;
    }
    runs.emplace_back(first, i);
  }
  return runs;
}

// Puts each position into the earliest chunk with room that comes after the last chunk holding the
// same identifier. No chunk has an identifier twice, and repeats keep their order, so the last one
// is written last. For A, A, B at size 2 the chunks are {0, 2} and {1}. The views in `ids` must
// stay valid during the call.
std::vector<std::vector<std::size_t>> ChunkByDistinctIds(const std::vector<std::string_view>& ids,
                                                         std::size_t size) {
  std::vector<std::vector<std::size_t>> chunks;
  std::unordered_map<std::string_view, std::size_t> lastChunk;
  lastChunk.reserve(ids.size());
  std::size_t open = 0;  // every chunk before it is full
  for (std::size_t pos = 0; pos < ids.size(); ++pos) {
    std::size_t c = open;
    // The 0 is only a placeholder for a new identifier; the chunk really chosen is stored at the
    // end of the pass.
    const auto [seen, fresh] = lastChunk.try_emplace(ids[pos], 0);
    // A repeat starts its search one chunk after its last one. That is at most chunks.size(), so
    // adding a single chunk below is enough.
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

// Cuts the figure out up to the next comma, semicolon or blank: "api-usage=18/5000; x" gives
// "api-usage=18/5000". A text without it gives an empty string.
std::string ApiUsage(std::string_view limitInfo) {
  const std::size_t at = limitInfo.find("api-usage=");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = limitInfo.substr(at);
  return std::string(rest.substr(0, rest.find_first_of(",; ")));
}

void LookupLicences(Batch& batch, std::vector<LicenceWork>& work, StepOutcome& outcome) {
  if (batch.limitReached) return;
  std::vector<std::string_view> keys;
  keys.reserve(work.size());
  for (const LicenceWork& item : work) keys.push_back(item.licence->ExternalID);
  const std::vector<FailedRun> failedRuns =
      lookupIn(batch, kLicenceObject, kLicenceExternalIDField, keys,
               [&](std::size_t i, const crmkit::KeyedRecord& record) {
                 work[i].found = true;
                 work[i].existingID = record.ID;
                 work[i].existingKey = record.Key;
               });

  // Licences of a failed run are taken out of `work`, because it is unknown whether they exist:
  // left in as not found, they would be created a second time.
  std::vector<bool> failed(work.size(), false);
  for (const FailedRun& run : failedRuns) {
    outcome.groupFailures.push_back({static_cast<std::int64_t>(run.last - run.first),
                                     "error querying existing licences:\n" + run.cause});
    std::fill(failed.begin() + static_cast<std::ptrdiff_t>(run.first),
              failed.begin() + static_cast<std::ptrdiff_t>(run.last), true);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    if (failed[i]) continue;
    // Moves the kept entries forward in their order; the test avoids moving an entry onto itself.
    if (kept != i) work[kept] = std::move(work[i]);
    ++kept;
  }
  work.resize(kept);
}

void WriteLicences(Batch& batch, std::vector<LicenceWork>& work, StepOutcome& outcome) {
  // This must come before the sorting into updates and creations: when the limit stops the lookup
  // halfway, the licences not yet looked up also have `found` false and would pass for new ones.
  if (batch.limitReached) {
    outcome.unwritten += static_cast<std::int64_t>(work.size());
    return;
  }
  // Both lists point into `work`, which therefore must not grow or shrink until the chunks are
  // written.
  std::vector<LicenceWork*> updates;
  std::vector<LicenceWork*> creations;
  for (LicenceWork& item : work) {
    if (!item.found) {
      creations.push_back(&item);
    } else if (item.existingID.empty()) {
      // A record without an identifier cannot be updated; nothing is sent for it.
      outcome.failures.push_back(
          {item.licence->ExternalID,
           fmt::format("object nil returned: {}", formatRecord(*item.licence))});
    } else {
      updates.push_back(&item);
    }
  }
  if (batch.dryRun) {
    for (LicenceWork* item : updates) PlanLicence(*item->licence, item->existingID);
    for (LicenceWork* item : creations) PlanLicence(*item->licence, std::nullopt);
    // A dry run counts planned writes as successes, although the lookup before it did query
    // Salesforce.
    outcome.succeeded += static_cast<std::int64_t>(updates.size() + creations.size());
    return;
  }
  writeLicenceChunks(batch, "PATCH", updates, outcome);
  writeLicenceChunks(batch, "POST", creations, outcome);
}

StepOutcome PushLicences(Batch& batch, std::map<std::string, Licence>& licences) {
  StepOutcome outcome;
  if (batch.limitReached) {
    outcome.unwritten = static_cast<std::int64_t>(licences.size());
    return outcome;
  }
  std::vector<LicenceWork> work;
  work.reserve(licences.size());
  // The work items point into the map, so the results of the write reach the caller's licences
  // directly; the map must not lose entries meanwhile.
  for (auto& [key, licence] : licences) {
    if (licence.ExternalID.empty()) {
      outcome.failures.push_back(
          {key, fmt::format("licence for '{}' with description '{}' has no external ID",
                            licence.OrganizationName, licence.Produit)});
      continue;
    }
    work.push_back(LicenceWork{.licence = &licence});
  }
  LookupLicences(batch, work, outcome);
  WriteLicences(batch, work, outcome);
  return outcome;
}

void LookupAtera(Batch& batch, std::vector<Asset*>& work, StepOutcome& outcome) {
  if (batch.limitReached) return;
  // Distinct serial numbers in order of first use; the assets of each serial
  // are chained from its first one, so that no list is kept per serial.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::string_view> serials;
  std::vector<std::size_t> firstAsset;
  std::vector<std::size_t> nextAsset(work.size(), kNone);
  {
    // This map and lastAsset are needed only to build the chains, so the block frees them before
    // the queries start.
    std::unordered_map<std::string_view, std::size_t> serialOf;
    std::vector<std::size_t> lastAsset;
    for (std::size_t i = 0; i < work.size(); ++i) {
      const std::string& serial = work[i]->SerialNumber;
      // An asset without a serial number is not looked up, yet it stays in `work` and is written
      // with the link it has.
      if (serial.empty()) continue;
      auto [entry, fresh] = serialOf.try_emplace(serial, serials.size());
      if (fresh) {
        serials.push_back(serial);
        firstAsset.push_back(i);
        lastAsset.push_back(i);
      } else {
        // Appends the asset to its serial's chain. For serials S1, S2, S1, S1, firstAsset is {0,
        // 1}, nextAsset[0] is 2 and nextAsset[2] is 3, where the chain ends with kNone.
        nextAsset[lastAsset[entry->second]] = i;
        lastAsset[entry->second] = i;
      }
    }
  }
  const auto eachAssetOf = [&](std::size_t s, auto visit) {
    for (std::size_t i = firstAsset[s]; i != kNone; i = nextAsset[i]) visit(i);
  };
  const std::vector<FailedRun> failedRuns =
      lookupIn(batch, kAteraObject, kAteraSerialField, serials,
               [&](std::size_t s, const crmkit::KeyedRecord& record) {
                 // One record links all assets of the serial. The serial numbers themselves must
                 // not change here, as `serials` only refers to them.
                 eachAssetOf(s, [&](std::size_t i) { work[i]->AssetAtera = record.ID; });
               });

  std::vector<bool> failed(work.size(), false);
  for (const FailedRun& run : failedRuns) {
    // Counts assets, since the outcome adds up records; the message gives the number of serial
    // numbers, which is smaller when assets share one.
    std::int64_t count = 0;
    for (std::size_t s = run.first; s < run.last; ++s) {
      eachAssetOf(s, [&](std::size_t i) {
        failed[i] = true;
        ++count;
      });
    }
    outcome.groupFailures.push_back(
        {count, fmt::format("error querying asset atera for {} serial numbers:\n{}",
                            run.last - run.first, run.cause)});
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < work.size(); ++i) {
    // Assets whose lookup failed are not written in this run. The others keep their order, on
    // which the chunks of WriteAssets depend for repeated identifiers.
    if (!failed[i]) work[kept++] = work[i];
  }
  work.resize(kept);
}

void WriteAssets(Batch& batch, std::vector<Asset*>& work, StepOutcome& outcome) {
  if (batch.limitReached) {
    outcome.unwritten += static_cast<std::int64_t>(work.size());
    return;
  }
  if (batch.dryRun) {
    for (const Asset* asset : work) PlanAsset(*asset);
    outcome.succeeded += static_cast<std::int64_t>(work.size());
    return;
  }
  std::vector<std::string_view> ids;
  ids.reserve(work.size());
  for (const Asset* asset : work) ids.push_back(asset->ExternalID);
  const std::string path =
      fmt::format("composite/sobjects/{}/{}", kAssetObject, kAssetExternalIDField);

  // Salesforce matches these records by external identifier, so no earlier lookup of the assets is
  // needed, but one request must not name the same identifier twice.
  for (const std::vector<std::size_t>& chunk : ChunkByDistinctIds(ids, batch.size)) {
    auto results = writeCollection(
        batch, "PATCH", path, chunk.size(),
        [&](std::string& out, std::size_t i) { appendAsset(out, *work[chunk[i]]); }, outcome);
    if (!results) continue;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const crmkit::RecordResult& result = (*results)[i];
      // Result i belongs to position chunk[i] of `work`, not to first + i as with the licences,
      // because a chunk can skip positions.
      Asset& asset = *work[chunk[i]];
      if (!result.Success) {
        outcome.failures.push_back({asset.Hostname, crmkit::FormatRecordErrors(result.Errors)});
        continue;
      }
      if (result.ID.empty()) {
        outcome.failures.push_back(
            {asset.Hostname, fmt::format("error pushing salesforce asset (id not returned):\n{}",
                                         formatRecord(asset))});
        continue;
      }
      asset.ID = result.ID;
      ++outcome.succeeded;
    }
  }
}

StepOutcome PushAssets(Batch& batch, std::vector<Asset>& assets) {
  StepOutcome outcome;
  // With the limit already reached, all assets count as unwritten, including those that would be
  // refused below.
  if (batch.limitReached) {
    outcome.unwritten = static_cast<std::int64_t>(assets.size());
    return outcome;
  }
  // Holds pointers into `assets`, so the vector must not be resized before WriteAssets returns.
  // The lookup drops entries from this list only and leaves the caller's assets in place.
  std::vector<Asset*> work;
  work.reserve(assets.size());
  for (Asset& asset : assets) {
    if (asset.ExternalID.empty()) {
      outcome.failures.push_back(
          {asset.Hostname, fmt::format("asset '{}' has no external ID", asset.Hostname)});
    } else if (asset.Licence.empty()) {
      outcome.failures.push_back(
          {asset.Hostname, fmt::format("asset '{}' has no licence", asset.Hostname)});
    } else {
      work.push_back(&asset);
    }
  }
  LookupAtera(batch, work, outcome);
  WriteAssets(batch, work, outcome);
  return outcome;
}

}  // namespace salesforce
