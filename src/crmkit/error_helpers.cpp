/*
 * Turns the body of a refused request into a SalesforceError by trying one format after another.
 * The body is decoded as a JSON error list first, then as XML holding a SOAP fault, and is kept as
 * plain text when neither parses. The first two routes meet in withCode, which builds the full
 * text and fills the separate fields.
 */
#include "crmkit/error_helpers.h"

#include <fmt/format.h>

#include "crmkit/json_internal.h"
#include "crmkit/xml_path_internal.h"

namespace crmkit {
namespace {

struct jsonError {
  std::string message;
  std::string errorCode;
};

// A JSON list of {"message", "errorCode"} objects; null reads as an empty list.
platform::Result<std::vector<jsonError>> decodeErrorList(std::string_view body) {
  auto value = DecodeJSON(body);
  if (!value) return platform::Fail(value.error());
  std::vector<jsonError> errors;
  if (value->IsNull()) return errors;
  const Value::List* list = value->AsList();
  if (list == nullptr) return platform::Fail("json: not an error list");
  for (const Value& item : *list) {
    jsonError e;
    // A null element still counts as an error with empty texts, so the body [null] does not take
    // the empty-list path.
    if (item.IsNull()) {
      errors.push_back(e);
      continue;
    }
    const Value::Object* object = item.AsObject();
    if (object == nullptr) return platform::Fail("json: error list element is not an object");
    if (auto status = DecodeText(*object, "message", e.message); !status)
      return platform::Fail(status.error());
    if (auto status = DecodeText(*object, "errorCode", e.errorCode); !status)
      return platform::Fail(status.error());
    errors.push_back(std::move(e));
  }
  return errors;
}

SalesforceError withCode(std::int64_t statusCode, std::string message, std::string code) {
  SalesforceError e;
  // The text is built before the moves below, which empty message and code.
  e.Message = fmt::format("[crmkit] Error. http code: {} Error Message:  {} Error Code: {}",
                          statusCode, message, code);
  e.HttpCode = statusCode;
  e.ErrorCode = std::move(code);
  e.ErrorMessage = std::move(message);
  return e;
}

}  // namespace

SalesforceError ParseSalesforceError(std::int64_t statusCode, std::string_view responseBody) {
  if (auto errors = decodeErrorList(responseBody)) {
    // An empty list names no error; the status code alone is still worth a text.
    if (errors->empty()) return withCode(statusCode, "", "");
    // Only the first error of the list is reported; later ones are dropped.
    return withCode(statusCode, std::move(errors->front().message),
                    std::move(errors->front().errorCode));
  }
  // Reached for any body that is not an error list, including valid JSON such as a lone object.
  pugi::xml_document doc;
  if (XMLParse(responseBody, doc)) {
    const pugi::xml_node root = doc.document_element();
    return withCode(statusCode, XMLText(root, "Body>Fault>faultstring"),
                    XMLText(root, "Body>Fault>faultcode"));
  }
  SalesforceError e;
  e.Message = std::string(responseBody);
  e.HttpCode = statusCode;
  return e;
}

}  // namespace crmkit
