// The reader of query pages cut down to Id and one field, on arbitrary bodies
// and field names.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "crmkit/collections.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte gives the length of the field name that follows it; the
  // rest is the body.
  std::string_view field = "Name";
  if (size >= 1) {
    const std::size_t length = data[0] % 32 < size - 1 ? data[0] % 32 : size - 1;
    field = std::string_view(reinterpret_cast<const char*>(data + 1), length);
    data += 1 + length;
    size -= 1 + length;
  }
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto page = crmkit::ParseKeyedPage(body, field);
  if (!page) {
    FUZZ_CHECK(!page.error().message.empty());
    return 0;
  }
  // Asked for the Id itself, the key is the Id.
  if (field == "Id") {
    for (const crmkit::KeyedRecord& record : page->records) FUZZ_CHECK(record.key == record.id);
  }
  return 0;
}
