// The reads of a plan: one query per record, or IN queries over chunks of
// values with every page followed.

#include <cstddef>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "crmkit/collections.h"
#include "crmkit/sobject.h"
#include "platform/ascii.h"
#include "platform/form.h"
#include "salesforce/executor_internal.h"
#include "salesforce/records_internal.h"

namespace salesforce {
namespace {

constexpr char kLimitErrorCode[] = "REQUEST_LIMIT_EXCEEDED";
// The IN list's separator and its closing parenthesis, as they travel in the address.
constexpr std::size_t kEscapedComma = 3;
// This must stay an array: LookupChunked takes its length with sizeof minus one, 3 here, and a
// pointer would be measured instead.
constexpr char kEscapedClose[] = "%29";

// "SELECT Id, A, B FROM Object WHERE ": the part every query of a lookup shares.
std::string selectOf(const Lookup& lookup) {
  // The key field stands first in the list, so fields A and B with key A give "SELECT Id, A, B
  // FROM Object WHERE ", and the caller appends the condition on A.
  return fmt::format("SELECT Id, {} FROM {} WHERE ", fmt::join(lookup.fields, ", "), lookup.object);
}

// Every page of one IN query, in the order Salesforce returned the records.
platform::Result<std::vector<crmkit::KeyedRecord>> queryAllPages(Channel& channel,
                                                                 const Lookup& lookup,
                                                                 std::string path) {
  // The key field goes to the parser on its own, so only the fields after it are listed here. The
  // list must hold at least that key field, or this range is invalid.
  const std::span<const std::string_view> others(lookup.fields.begin() + 1, lookup.fields.end());
  std::vector<crmkit::KeyedRecord> records;
  for (int pages = 0;; ++pages) {
    // The test comes before the request: with a maximum of 2, two pages are fetched and a third
    // round fails. The records gathered so far are dropped with the failure.
    if (pages == channel.maxQueryPages)
      return platform::Fail(
          fmt::format("query answered more than {} pages", channel.maxQueryPages));
    crmkit::HttpResult answer = channel.Send("GET", path, std::nullopt);
    if (answer.error) return platform::Fail(std::move(*answer.error));
    auto page = crmkit::ParseKeyedPage(answer.value.data, lookup.KeyField(), others);
    if (!page) return platform::Fail(std::move(page.error()));
    if (records.empty()) {
      records = std::move(page->records);
    } else {
      std::move(page->records.begin(), page->records.end(), std::back_inserter(records));
    }
    // An empty next address ends the loop even when the page does not say it is done, since there
    // would be nothing to request.
    if (page->done || page->nextRecordsURL.empty()) return records;
    path = page->nextRecordsURL;
  }
}

FoundRecord foundIn(const Lookup& lookup, crmkit::KeyedRecord&& record) {
  FoundRecord found{std::move(record.id), std::string(lookup.object), {}};
  found.fields.reserve(lookup.fields.size());
  found.fields.emplace_back(crmkit::Value(std::move(record.key)));
  for (std::optional<crmkit::Value>& value : record.values)
    found.fields.push_back(std::move(value));
  return found;
}

}  // namespace

crmkit::HttpResult Channel::Send(const char* method, const std::string& path,
                                 std::optional<std::string> body) {
  crmkit::HttpResult answer = client.Send(method, path, std::move(body));
  // An answer without limit information leaves the last known value in place.
  if (!answer.value.limitInfo.empty()) limit.limitInfo = answer.value.limitInfo;
  // Both the status and the code must match, as a 403 can have other causes. The flag is not
  // cleared here, so callers can test it after the call and stop sending.
  if (answer.value.status == 403 && answer.value.errorCode == kLimitErrorCode) limit.reached = true;
  return answer;
}

// Runs a query for a single value and turns each record into a FoundRecord. No match gives an
// empty vector, not a failure; a failed page loses the matches of earlier pages.
platform::Result<std::vector<FoundRecord>> LookupOne(crmkit::Client& client, const Lookup& lookup,
                                                     std::string_view value) {
  std::string query = fmt::format("{}{} = {}{}", selectOf(lookup), lookup.KeyField(),
                                  SOQLLiteral(value), lookup.everyMatch ? "" : " LIMIT 1");
  std::vector<FoundRecord> found;
  for (int pages = 0;; ++pages) {
    if (pages == kMaxQueryPages)
      return platform::Fail(fmt::format("query answered more than {} pages", pages));
    auto answer = client.Query(query);
    if (!answer) return platform::Fail(std::move(answer.error()));
    for (const crmkit::SObject& record : (*answer)->Records) {
      FoundRecord match{record.ID(), record.Type(), {}};
      match.fields.reserve(lookup.fields.size());
      for (std::string_view field : lookup.fields) {
        const auto member = record.fields.find(std::string(field));
        // A missing field and a null one both become an empty entry, which keeps the positions
        // equal to those of lookup.fields.
        if (member == record.fields.end() || member->second.IsNull()) {
          match.fields.emplace_back();
        } else {
          match.fields.emplace_back(member->second);
        }
      }
      found.push_back(std::move(match));
      if (!lookup.everyMatch) return found;
    }
    if (!lookup.everyMatch || (*answer)->Done || (*answer)->NextRecordsURL.empty()) return found;
    // The next round passes this address to the same Query call, in place of the SOQL text.
    query = (*answer)->NextRecordsURL;
  }
}

// Splits the values into runs, sends one IN query for each and calls onMatch with the index of the
// value matched. A failed run is returned as the half-open range first to last, and the next run
// still goes ahead. Values without a match get no call. An early stop is not listed among the
// failures: the caller has to check the channel's limit and the client's renewal failure.
std::vector<FailedRun> LookupChunked(Channel& channel, const Lookup& lookup,
                                     const std::vector<std::string_view>& values, std::size_t size,
                                     const std::function<void(std::size_t, FoundRecord)>& onMatch) {
  std::vector<FailedRun> failed;
  if (values.empty()) return failed;
  crmkit::Client& client = channel.client;

  const std::string head =
      platform::QueryEscape(fmt::format("{}{} IN (", selectOf(lookup), lookup.KeyField()));
  const std::string root = client.RestPath("query?q=");
  const auto escape = [](std::string_view value) {
    return platform::QueryEscape(SOQLLiteral(value));
  };
  // Only the lengths are kept: each run escapes its values again as it goes.
  std::vector<std::size_t> lengths;
  lengths.reserve(values.size());
  // Measured with the same escape that builds the path below, so the computed address length
  // agrees with what is sent.
  for (std::string_view value : values) lengths.push_back(escape(value).size());
  // The address Salesforce sees starts with the instance's.
  const std::size_t fixed =
      client.InstanceURL().size() + root.size() + head.size() + sizeof kEscapedClose - 1;

  for (const auto& [first, last] : ChunkQueryValues(lengths, fixed, size)) {
    if (channel.limit.reached || client.RenewalFailure()) break;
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

    auto records = queryAllPages(channel, lookup, std::move(path));
    // Tested before the result, so that a run refused for the limit is not also reported as a
    // failed run.
    if (channel.limit.reached) break;
    if (!records) {
      failed.push_back({first, last, records.error().message});
      continue;
    }
    // Salesforce compares text without regard to case, so a record answers
    // every value of the run that equals its field so compared.
    std::unordered_map<std::string, std::vector<std::size_t>> byFolded;
    // Values that differ only in case share an entry: "Abc" and "ABC" at indexes 4 and 5 are both
    // stored under "abc", and one record answers both.
    for (std::size_t i = first; i < last; ++i)
      byFolded[platform::ascii::Lower(values[i])].push_back(i);
    std::vector<bool> answered(last - first, false);
    for (crmkit::KeyedRecord& record : *records) {
      const auto hit = byFolded.find(platform::ascii::Lower(record.key));
      if (hit == byFolded.end()) continue;
      for (std::size_t i : hit->second) {
        // Without everyMatch the first record in answer order wins, and later ones for the same
        // value are passed over. The flags count from the start of the run, hence i - first.
        if (answered[i - first] && !lookup.everyMatch) continue;
        answered[i - first] = true;
        // Each match gets its own copy: one record may answer several values.
        crmkit::KeyedRecord copy = record;
        onMatch(i, foundIn(lookup, std::move(copy)));
      }
    }
  }
  return failed;
}

// Greedy split into half-open ranges that cover the values in order. Lengths 10, 10, 10 with a
// size of 2 give (0, 2) and (2, 3) when the address has room.
std::vector<std::pair<std::size_t, std::size_t>> ChunkQueryValues(
    const std::vector<std::size_t>& lengths, std::size_t fixed, std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t i = 0;
  while (i < lengths.size()) {
    const std::size_t first = i;
    std::size_t length = fixed + lengths[i];
    // The first value is taken without any test, so a run is never empty and the loop advances
    // even when one value alone exceeds the address limit.
    ++i;
    while (i < lengths.size() && i - first < size &&
           length + kEscapedComma + lengths[i] < kMaxQueryAddress) {
      length += kEscapedComma + lengths[i];
      ++i;
    }
    runs.emplace_back(first, i);
  }
  return runs;
}

std::string APIUsage(std::string_view limitInfo) {
  const std::size_t at = limitInfo.find("api-usage=");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = limitInfo.substr(at);
  // Cuts at the first separator, or keeps the rest when there is none: "api-usage=25/15000; x"
  // gives "api-usage=25/15000", label included.
  return std::string(rest.substr(0, rest.find_first_of(",; ")));
}

}  // namespace salesforce
