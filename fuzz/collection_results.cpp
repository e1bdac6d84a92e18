// The sObject Collections result reader on arbitrary bodies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "crmkit/collections.h"
#include "crmkit/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto results = crmkit::ParseCollectionResults(body);
  if (!results) {
    FUZZ_CHECK(!results.error().message.empty());
    return 0;
  }

  // One result per element of the list, whichever JSON reader counts them.
  if (const auto value = crmkit::DecodeJSON(body)) {
    const auto* list = value->AsList();
    FUZZ_CHECK(list != nullptr && list->size() == results->size());
  }
  // Every refusal turns into a line that names each of its status codes.
  for (const crmkit::RecordResult& result : *results) {
    const std::string line = crmkit::FormatRecordErrors(result.errors);
    FUZZ_CHECK(!line.empty());
    for (const crmkit::RecordError& error : result.errors)
      FUZZ_CHECK(line.find(error.statusCode) != std::string::npos);
  }
  return 0;
}
