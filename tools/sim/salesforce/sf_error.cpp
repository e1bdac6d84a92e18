#include "sim/salesforce/sf_error.h"

#include "platform/json_writer.h"
#include "sim/json_out.h"

namespace sim {

std::string ErrorListJson(const SfError& error) {
  JsonObject object;
  object.Str("message", error.message).Str("errorCode", error.errorCode);
  // Salesforce leaves the key out when no field is to blame, rather than
  // sending an empty list.
  if (!error.fields.empty()) {
    std::string fields = "[";
    for (std::size_t i = 0; i < error.fields.size(); ++i) {
      if (i > 0) fields += ',';
      platform::json::AppendString(fields, error.fields[i]);
    }
    fields += ']';
    object.Raw("fields", fields);
  }
  // Appended in place: "[" + text + "]" sets off a false -Wrestrict in GCC 12
  // at -O3.
  std::string list = "[";
  list += object.Finish();
  list += ']';
  return list;
}

SfError ParserError(std::string message) { return {400, "JSON_PARSER_ERROR", std::move(message)}; }

}  // namespace sim
