// The OAuth token answer reader on arbitrary bodies.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "crmkit/json_internal.h"
#include "crmkit/oauth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = crmkit::DecodeOAuthAnswer(body);

  // The answer is read exactly when the body is one JSON object whose members
  // of interest are text or null; members it does not know never matter.
  const auto value = crmkit::DecodeJSON(body);
  const crmkit::Value::Object* object = value ? value->AsObject() : nullptr;
  bool readable = object != nullptr;
  for (const std::string_view name :
       {"access_token", "instance_url", "id", "error", "error_description"}) {
    if (!readable) break;
    const crmkit::Value* member = crmkit::JSONMember(*object, name);
    readable = member == nullptr || member->IsNull() || member->String() != nullptr;
  }
  FUZZ_CHECK(answer.has_value() == readable);
  if (!answer) FUZZ_CHECK(!answer.error().message.empty());
  return 0;
}
