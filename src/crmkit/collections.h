#pragma once

// Readers for the answers of batched requests: the per-record results of an
// sObject Collections write, and a query page reduced to each record's Id and
// one text field. Both read bytes straight into small structs, so that large
// answers never pass through the dynamic record type.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crmkit/value.h"
#include "platform/error.h"

namespace crmkit {

// One error of a record that Salesforce refused.
struct RecordError {
  std::string statusCode;  // e.g. "REQUIRED_FIELD_MISSING"
  std::string message;
  std::vector<std::string> fields;  // the fields concerned, when given
};

// The result of one record of a collection write; the answer holds one per
// record sent, in the order sent.
struct RecordResult {
  std::string id;  // empty when the record was not written
  bool success = false;
  std::optional<bool> created;  // upserts only
  std::vector<RecordError> errors;
};

// A collection write's answer: a JSON list of results. Member names match
// exactly, else ignoring case; absent or null members stay empty; a member of
// the wrong kind fails the whole answer.
platform::Result<std::vector<RecordResult>> ParseCollectionResults(std::string_view data);

// "STATUS_CODE: message (fields: A, B)", each error so, joined by "; ".
std::string FormatRecordErrors(const std::vector<RecordError>& errors);

struct KeyedRecord {
  std::string id;   // empty when "Id" is absent or not text
  std::string key;  // the chosen field, empty when absent or not text
  // The other fields asked for, in their order; none where a field is absent
  // or null.
  std::vector<std::optional<Value>> values = {};
};

struct KeyedPage {
  bool done = false;
  std::string nextRecordsURL;
  std::vector<KeyedRecord> records;
};

// A query page with each record's "Id", its field `keyField` and the fields
// `otherFields`, matched by name as the record type matches them.
platform::Result<KeyedPage> ParseKeyedPage(std::string_view data, std::string_view keyField,
                                           std::span<const std::string_view> otherFields = {});

}  // namespace crmkit
