// OAuth 2.0 logins at the token endpoint: the client-credentials grant and the
// JWT bearer grant. Both answer an access token, which is the session id of
// the REST interface, and the instance address.

#include <cstddef>

#include <fmt/format.h>

#include "crmkit/force.h"
#include "crmkit/force_internal.h"
#include "crmkit/json_internal.h"
#include "crmkit/login_exchange_internal.h"
#include "crmkit/oauth.h"
#include "platform/form.h"
#include "platform/hide.h"
#include "platform/http_client.h"
#include "platform/linelog.h"

namespace crmkit {
namespace {

constexpr std::string_view kTokenPath = "/services/oauth2/token";

// The token travels in a header of every request; past this libcurl fails
// each of them ("Out of memory") and the run would only count errors.
constexpr std::size_t kMaxAccessTokenBytes = 64 * 1024;

std::string orNone(const std::string& text) { return text.empty() ? "(none)" : text; }

// A server that echoes the request must not get the secret into a log line.
std::unexpected<platform::Error> oauthError(std::string_view what, long status,
                                            const OAuthAnswer& answer, std::string_view secret) {
  return platform::Fail(platform::HideFormSecret(
      fmt::format("[crmkit] {}. http code: {} error: {} error_description: {}", what, status,
                  orNone(answer.error), orNone(answer.errorDescription)),
      secret));
}

// The user id is the last segment of the identity address.
std::string userIDOf(std::string_view identity) {
  const std::size_t slash = identity.rfind('/');
  return std::string(slash == std::string_view::npos ? identity : identity.substr(slash + 1));
}

}  // namespace

platform::Result<OAuthAnswer> DecodeOAuthAnswer(std::string_view body) {
  auto value = DecodeJSON(body);
  if (!value) return platform::Fail(value.error());
  const Value::Object* object = value->AsObject();
  if (object == nullptr)
    return platform::Fail(
        fmt::format("json: cannot unmarshal {} into a token answer", JSONKind(*value)));
  OAuthAnswer answer;
  const struct {
    std::string_view name;
    std::string& field;
  } members[] = {{"access_token", answer.accessToken},
                 {"instance_url", answer.instanceURL},
                 {"id", answer.id},
                 {"error", answer.error},
                 {"error_description", answer.errorDescription}};
  for (const auto& m : members) {
    if (auto status = DecodeText(*object, m.name, m.field); !status)
      return platform::Fail(status.error());
  }
  return answer;
}

platform::Status Client::LoginClientCredentials(const std::string& clientSecret) {
  return loginOAuth("grant_type=client_credentials&client_id=" + platform::QueryEscape(clientID) +
                        "&client_secret=" + platform::QueryEscape(clientSecret),
                    clientSecret);
}

platform::Status Client::LoginJWT(const std::string& assertion) {
  return loginOAuth(
      "grant_type=" + platform::QueryEscape("urn:ietf:params:oauth:grant-type:jwt-bearer") +
          "&assertion=" + platform::QueryEscape(assertion),
      assertion);
}

platform::Status Client::loginOAuth(std::string form, std::string_view secret) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = baseURL + std::string(kTokenPath);
  request.body = std::move(form);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};

  auto exchange = SendLogin(*httpClient, request);
  if (!exchange) return platform::Fail(exchange.error());
  const platform::HttpResponse& response = exchange->response;
  const std::optional<std::string>& readErr = exchange->readError;

  if (response.status != 200) {
    // A refusal that is not an OAuth error object still gets its status named.
    const OAuthAnswer refusal = DecodeOAuthAnswer(response.body).value_or(OAuthAnswer{});
    platform::linelog::Println("[crmkit]", "request failed,", response.status);
    platform::linelog::Println(
        "[crmkit]", "Failed resp.body: ", platform::HideFormSecret(response.body, secret));
    return oauthError("OAuth token request refused", response.status, refusal, secret);
  }
  if (readErr)
    return platform::Fail(fmt::format("error occurred reading response data: {}", *readErr));

  auto answer = DecodeOAuthAnswer(response.body);
  if (!answer)
    return platform::Fail(
        fmt::format("error occurred parsing login response: {}", answer.error().message));
  if (answer->accessToken.empty())
    return oauthError("OAuth answer without access_token", response.status, *answer, secret);
  if (answer->instanceURL.empty())
    return oauthError("OAuth answer without instance_url", response.status, *answer, secret);
  if (platform::Origin(answer->instanceURL).empty())
    return oauthError("OAuth answer without a usable instance_url", response.status, *answer,
                      secret);
  // Every later request carries the token to this address: never in the
  // clear to another machine, nor to a scheme that cannot serve them.
  if (!platform::CarriesCredentialsSafely(answer->instanceURL)) {
    return platform::Fail(fmt::format(
        "[crmkit] OAuth answer with an instance_url that is not allowed: \"{}\" (https, plain "
        "http only to this machine, no user name or password)",
        platform::Origin(answer->instanceURL)));
  }
  if (answer->accessToken.size() > kMaxAccessTokenBytes) {
    return platform::Fail(
        fmt::format("[crmkit] OAuth answer with an access_token of {} bytes, more than the {} a "
                    "request can carry",
                    answer->accessToken.size(), kMaxAccessTokenBytes));
  }

  sessionID = std::move(answer->accessToken);
  instanceURL = parseHost(answer->instanceURL);
  user.id = userIDOf(answer->id);
  return {};
}

}  // namespace crmkit
