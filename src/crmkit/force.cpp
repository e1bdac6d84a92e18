/*
 * Sends authenticated requests to Salesforce and turns the answers into records or errors. Query
 * and Send both go through httpRequest, which adds the bearer token, hands checkAnswer to the HTTP
 * client and replaces a refused session through the renewal callback. The session id, instance
 * address and renewal state live in the Client and are shared by its requests, so a session has to
 * be in place, through Resume for instance, before the first query. Query bodies then pass through
 * DecodeQueryResult, and the resulting records are linked back to the Client.
 */
#include "crmkit/force.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "crmkit/answers_internal.h"
#include "crmkit/error_helpers.h"
#include "crmkit/force_internal.h"
#include "crmkit/json_internal.h"
#include "platform/form.h"
#include "platform/hide.h"
#include "platform/linelog.h"
#include "platform/log.h"

namespace crmkit {
namespace {

// Salesforce's own word that a request was not processed, read from the
// refusal's error code; REQUEST_LIMIT_EXCEEDED is never worth another request.
platform::AnswerCheck checkAnswer(const platform::HttpResponse& answer) {
  // Answers below 400 skip the parse, so large success bodies are not decoded here just to look
  // for an error code.
  if (answer.status < 400) return {};
  const std::string code = ParseSalesforceError(answer.status, answer.body).ErrorCode;
  if (code == "UNABLE_TO_LOCK_ROW" || code == "SERVER_UNAVAILABLE")
    return {platform::AnswerCheck::kRetry, fmt::format("{} {}", answer.status, code)};
  if (code == "REQUEST_LIMIT_EXCEEDED") return {platform::AnswerCheck::kNever};
  return {};
}

// The records are moved out of the decoded answer, which is not used after.
platform::Status decodeRecords(Value::Object& object, std::vector<SObject>& records) {
  // JSONMember finds the member in the object it was given, which is ours to change.
  Value* member = const_cast<Value*>(JSONMember(object, "records"));
  // An absent member leaves the caller's records as they were, while an explicit null empties
  // them.
  if (member == nullptr) return {};
  if (member->IsNull()) {
    records.clear();
    return {};
  }
  Value::List* list = member->AsList();
  if (list == nullptr)
    return platform::Fail(
        fmt::format("json: cannot unmarshal {} into field records", JSONKind(*member)));
  records.clear();
  for (Value& item : *list) {
    SObject record;
    // A null element becomes a record without fields, so positions in the vector match those in
    // the answer; any other non-object fails the whole decoding.
    if (Value::Object* fields = item.AsObject()) {
      record.fields = std::move(*fields);
    } else if (!item.IsNull()) {
      return platform::Fail(fmt::format("json: cannot unmarshal {} into a record", JSONKind(item)));
    }
    records.push_back(std::move(record));
  }
  return {};
}

}  // namespace

// Fields are written as they are read, so a failure part way leaves the earlier ones changed: a
// bad "done" is reported after TotalSize was already set. A document that is just null succeeds
// and changes nothing. Records come last because decodeRecords moves them out of the decoded
// object.
platform::Status DecodeQueryResult(std::string_view data, QueryResult& result) {
  auto value = DecodeJSON(data);
  if (!value) return platform::Fail(std::move(value.error()));
  if (value->IsNull()) return {};
  Value::Object* object = value->AsObject();
  if (object == nullptr) {
    return platform::Fail(
        fmt::format("json: cannot unmarshal {} into a query result", JSONKind(*value)));
  }
  if (platform::Status read = DecodeInt(*object, "totalSize", result.TotalSize); !read) return read;
  if (platform::Status read = DecodeBool(*object, "done", result.Done); !read) return read;
  if (platform::Status read = DecodeText(*object, "nextRecordsUrl", result.NextRecordsURL); !read)
    return read;
  return decodeRecords(*object, result.Records);
}

std::unique_ptr<Client> NewClient(const std::string& url, const std::string& clientID,
                                  const std::string& apiVersion, platform::HttpClientOptions http) {
  auto client = std::make_unique<Client>();
  client->baseURL = url;
  if (client->baseURL.ends_with('/')) client->baseURL.pop_back();
  client->clientID = clientID;
  client->apiVersion = apiVersion;
  client->httpClient = std::make_unique<platform::HttpClient>(std::move(http));
  return client;
}

// Failure is reported in the returned string itself, so a caller has to compare the text to notice
// it.
std::string parseHost(const std::string& input) {
  std::string origin = platform::Origin(input);
  if (origin.empty()) return "Failed to parse URL input";
  return origin;
}

// Sends one request and, if the session was refused and could be renewed, sends it a second time
// with the new token. There is no loop, so one call renews at most once. A refusal comes back with
// its status and code beside the error, and the error is unset only for a 2xx answer that was read
// completely.
HttpResult Client::httpRequest(const std::string& method, const std::string& url,
                               std::optional<std::string> body) {
  // The session is gone for good: nothing more is sent with it.
  if (renewalFailure_) return {{}, *renewalFailure_};
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  request.headers = {{"Authorization", "Bearer " + sessionID},
                     {"Content-Type", "application/json"}};
  // Updates by id and upserts by external id, single or in collections.
  request.idempotent = method == "PATCH";
  request.checkAnswer = checkAnswer;
  // This has to be a copy taken before sending: a renewal overwrites instanceURL, and the old
  // value is needed to find the prefix to replace in the address.
  const std::string oldInstance = instanceURL;

  auto sent = httpClient->Send(request);
  // If the renewal itself fails, this is false and the original 401 is reported for this request;
  // the stored renewal error is what later requests return.
  if (sent && renewedAfter(*sent)) {
    // The instance may have moved with the new session.
    if (request.url.starts_with(oldInstance))
      request.url.replace(0, oldInstance.size(), instanceURL);
    request.headers[0].value = "Bearer " + sessionID;
    sent = httpClient->Send(request);
    // A session refused as soon as it was opened was not ended by time:
    // another login would only be refused the same way, once per request.
    if (sent && refusesSession(*sent)) {
      renewOnRefusal_ = false;
      platform::log::Warnf(
          "Salesforce session refused again right after a renewal: no further renewal on "
          "refusal in this run");
    }
  }
  platform::HttpResponse response;
  std::optional<platform::Error> readErr;
  // An answer cut short keeps its status and partial body. With status 200 the caller receives
  // both that data and readErr; an exchange that brought no answer returns status 0 and no data.
  if (sent) {
    response = std::move(*sent);
  } else if (sent.error().kind == platform::HttpFailure::kBodyIncomplete) {
    response = std::move(sent.error().partial);
    readErr = platform::Error{std::move(sent.error().message)};
  } else {
    return {{}, platform::Error{std::move(sent.error().message)}};
  }

  std::string limitInfo;
  if (const std::string* info = response.Header("Sforce-Limit-Info")) limitInfo = *info;
  if (response.status >= 200 && response.status <= 299)
    return {{std::move(response.body), response.status, "", std::move(limitInfo)},
            std::move(readErr)};

  platform::linelog::Println("[crmkit]", "request failed,", response.status);
  // A body that quotes the session back shows a mark in its place.
  if (!sessionID.empty()) response.body = platform::HideSecrets(response.body, {sessionID});
  // A body cut short still says more than none: what arrived is used.
  SalesforceError error = ParseSalesforceError(response.status, response.body);
  platform::linelog::Println("[crmkit]", "Failed resp.body: ", response.body);
  return {{"", response.status, std::move(error.ErrorCode), std::move(limitInfo)}, error.AsError()};
}

// Both the status and the code must match, as a 401 with another code is no sign that a new login
// would help.
bool Client::refusesSession(const platform::HttpResponse& answer) {
  return answer.status == 401 &&
         ParseSalesforceError(answer.status, answer.body).ErrorCode == "INVALID_SESSION_ID";
}

bool Client::renewedAfter(const platform::HttpResponse& answer) {
  // The cheap flags are tested first, so the body is parsed only when a renewal is still possible.
  if (!renewal_ || !renewOnRefusal_ || renewalFailure_ || !refusesSession(answer)) return false;
  // The callback stores the new session in this Client, so sessionID and instanceURL may differ
  // once it returns.
  if (platform::Status renewed = renewal_(*this); !renewed) {
    renewalFailure_ = std::move(renewed.error());
    return false;
  }
  ++renewals_;
  platform::log::Infof("Salesforce session renewed");
  return true;
}

std::string Client::makeURL(const std::string& req) { return instanceURL + RestPath(req); }

std::string Client::RestPath(const std::string& req) {
  // A version given as "v51.0" is stored as "51.0" from here on, so the "v" added below is the
  // only one in the path.
  std::erase(apiVersion, 'v');
  return "/services/data/v" + apiVersion + "/" + req;
}

HttpResult Client::Send(const std::string& method, const std::string& path,
                        std::optional<std::string> body) {
  return httpRequest(method, instanceURL + path, std::move(body));
}

// Only the session id and address change; the HTTP client, renewal callback and counters carry on,
// which lets a renewal use this in the middle of a request.
void Client::Resume(std::string session, std::string instanceAddress) {
  sessionID = std::move(session);
  instanceURL = std::move(instanceAddress);
}

platform::Result<std::unique_ptr<QueryResult>> Client::Query(const std::string& q) {
  if (sessionID.empty()) return platform::Fail(ErrAuthentication);

  std::string url;
  // A next-page path is already complete and is appended unchanged; only SOQL text is escaped into
  // the q parameter.
  if (q.starts_with("/services/data")) {
    url = instanceURL + q;
  } else {
    url = instanceURL + "/services/data/v" + apiVersion + "/query?q=" + platform::QueryEscape(q);
  }

  HttpResult answer = httpRequest("GET", url, std::nullopt);
  if (answer.error) {
    platform::linelog::Println("[crmkit]", "HTTP GET request failed:", url);
    return platform::Fail(std::move(*answer.error));
  }

  auto result = std::make_unique<QueryResult>();
  if (platform::Status decoded = DecodeQueryResult(answer.value.data, *result); !decoded)
    return platform::Fail(std::move(decoded.error()));
  // Records receive the plain address of this Client, so it must stay alive and in place for as
  // long as they use it.
  for (crmkit::SObject& record : result->Records) record.setClient(this);
  return result;
}

std::unique_ptr<crmkit::SObject> Client::newSObject(
    std::initializer_list<std::string_view> typeNames) {
  auto record = std::make_unique<crmkit::SObject>();
  record->setClient(this);
  // Further names are ignored, and with none the type is left unset.
  if (typeNames.size() > 0) record->setType(std::string(*typeNames.begin()));
  return record;
}

}  // namespace crmkit
