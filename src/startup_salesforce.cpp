// The Salesforce stage of start-up: which login the variables choose, their
// checks, and the session it opens.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/small_file.h"
#include "salesforce/asset.h"
#include "salesforce/fields.h"
#include "salesforce/session.h"
#include "salesforce/vanished.h"
#include "startup.h"

namespace orvansync {
namespace {

// A PEM key is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

std::unexpected<platform::Error> initFailed(std::string_view cause) {
  return platform::Fail(fmt::format("Initializing Salesforce: {}", cause));
}

// A failed login, at start or mid-run. Once Salesforce has retired the SOAP
// login no password will do: the line then says which login to set up instead.
std::unexpected<platform::Error> loginFailed(const salesforce::LoginSettings& settings,
                                             std::string_view cause) {
  if (!std::holds_alternative<salesforce::PasswordLogin>(settings) ||
      !crmkit::SaysSOAPLoginDisabled(cause))
    return initFailed(cause);
  return initFailed(fmt::format(
      "{} Salesforce has switched off the SOAP login of this org: log in with OAuth instead, "
      "SALESFORCE_CLIENT_SECRET and SALESFORCE_URL for the client-credentials login or "
      "SALESFORCE_JWT_KEY_FILE for the JWT bearer login, set up as the README's section "
      "\"Salesforce OAuth login\" says.",
      cause));
}

// Scheme and host only; plain http only to this machine, since the client
// secret travels in the body.
bool isOrgAddress(std::string url) {
  if (url.ends_with('/')) url.pop_back();
  const std::string origin = platform::ascii::Lower(platform::Origin(url));
  if (origin.empty() || origin != platform::ascii::Lower(url)) return false;
  return platform::CarriesCredentialsSafely(url);
}

// What a refusal may show of an address: a user name and password in it, or
// a path, may be secret. A value that is not an address at all is shown only
// when it is a bare host name.
std::string shownAddress(const std::string& url) {
  std::string origin = platform::Origin(url);
  if (!origin.empty()) return origin;
  if (url.find_first_of("@/?#:") == std::string::npos) return url;
  return "(not an address)";
}

// SALESFORCE_URL when set, checked; else the build's login address.
platform::Result<std::string> orgURL(bool required, const std::string& loginURL) {
  std::string url;
  if (required) {
    auto value = checkEnv("SALESFORCE_URL", "");
    if (!value) return platform::Fail(std::move(value.error()));
    url = std::move(*value);
  } else {
    url = OptionalEnv("SALESFORCE_URL");
  }
  if (url.empty()) return loginURL;
  if (!isOrgAddress(url)) {
    return initFailed(fmt::format(
        "SALESFORCE_URL \"{}\" is not allowed: give the scheme and host of the org's My Domain, "
        "https (http only to this machine), for example https://acme.my.salesforce.com",
        shownAddress(url)));
  }
  return url;
}

// login.salesforce.com refuses this grant: only the org's own address serves it.
platform::Result<salesforce::LoginSettings> clientCredentials(const StartupContext& context,
                                                              std::string secret) {
  auto clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
  if (!clientID) return platform::Fail(std::move(clientID.error()));
  auto url = orgURL(true, context.build.salesforceLoginURL);
  if (!url) return platform::Fail(std::move(url.error()));
  return salesforce::ClientCredentialsLogin{.orgAddress = std::move(*url),
                                            .clientID = std::move(*clientID),
                                            .clientSecret = std::move(secret)};
}

platform::Result<salesforce::LoginSettings> jwt(const StartupContext& context,
                                                const std::string& keyFile) {
  auto clientID = checkEnv("SALESFORCE_CLIENT_ID", "");
  if (!clientID) return platform::Fail(std::move(clientID.error()));
  auto user = checkEnv("SALESFORCE_USER", "");
  if (!user) return platform::Fail(std::move(user.error()));
  const std::string& loginURL = context.build.salesforceLoginURL;
  auto url = orgURL(false, loginURL);
  if (!url) return platform::Fail(std::move(url.error()));
  std::string audience = OptionalEnv("SALESFORCE_JWT_AUDIENCE");
  if (audience.empty()) audience = loginURL;

  auto key = platform::ReadSmallFile(keyFile, kMaxKeyFileBytes);
  if (!key) {
    return initFailed(fmt::format("SALESFORCE_JWT_KEY_FILE \"{}\" cannot be read: {}", keyFile,
                                  key.error().message));
  }
  salesforce::JWTLogin login{.orgAddress = std::move(*url),
                             .clientID = std::move(*clientID),
                             .user = std::move(*user),
                             .audience = std::move(audience),
                             .privateKeyPEM = std::move(*key)};
  // Each login signs its own assertion; signing once here blames an unusable
  // key on the file, before any request.
  if (auto assertion = salesforce::SignAssertion(login); !assertion) {
    return initFailed(fmt::format("SALESFORCE_JWT_KEY_FILE \"{}\" is not usable: {}", keyFile,
                                  assertion.error().message));
  }
  return login;
}

platform::Result<salesforce::LoginSettings> password() {
  salesforce::PasswordLogin login;
  const struct {
    const char* name;
    std::string& value;
    bool secret;
  } variables[] = {{"SALESFORCE_USER", login.user, false},
                   {"SALESFORCE_PWD", login.password, true},
                   {"SALESFORCE_CLIENT_ID", login.clientID, false},
                   {"SALESFORCE_SECURITY_TOKEN", login.securityToken, true}};
  for (const auto& variable : variables) {
    auto value = variable.secret ? RequiredSecretEnv(variable.name) : checkEnv(variable.name, "");
    if (!value) return platform::Fail(std::move(value.error()));
    variable.value = std::move(*value);
  }
  return login;
}

// The login the variables choose. An OAuth login is chosen by its own
// variable; with neither set, the password login runs as it always has.
platform::Result<salesforce::LoginSettings> loginSettings(const StartupContext& context) {
  auto secretOrError = SecretEnv("SALESFORCE_CLIENT_SECRET");
  if (!secretOrError) return platform::Fail(std::move(secretOrError.error()));
  std::string secret = std::move(*secretOrError);
  const std::string keyFile = OptionalEnv("SALESFORCE_JWT_KEY_FILE");
  if (!secret.empty() && !keyFile.empty()) {
    return initFailed(
        "SALESFORCE_CLIENT_SECRET and SALESFORCE_JWT_KEY_FILE are both set; choose one: "
        "SALESFORCE_CLIENT_SECRET for the client-credentials login or SALESFORCE_JWT_KEY_FILE for "
        "the JWT bearer login");
  }
  if (!secret.empty()) return clientCredentials(context, std::move(secret));
  if (!keyFile.empty()) return jwt(context, keyFile);
  return password();
}

}  // namespace

platform::Status CheckMarkingField(crmkit::Client& client) {
  const platform::Result<bool> has = salesforce::HasMissingSinceField(client);
  if (!has) {
    return initFailed(fmt::format("the fields of {} cannot be read:\n{}", salesforce::kAssetObject,
                                  has.error().message));
  }
  if (*has) return {};
  return initFailed(fmt::format(
      "ORVANSYNC_MARK_VANISHED needs the field {}.{}, which the org does not have: deploy the "
      "Salesforce metadata shipped in /usr/share/orvansync/salesforce (packaging/salesforce in the "
      "sources), as the README's \"Salesforce set-up\" says",
      salesforce::kAssetObject, salesforce::kMissingSinceField));
}

platform::Result<std::unique_ptr<crmkit::Client>> SalesforceSessionStage(
    const StartupContext& context) {
  auto settings = loginSettings(context);
  if (!settings) return platform::Fail(std::move(settings.error()));
  const platform::HttpClientOptions http = HttpOptions(context, context.build.salesforceTimeout);
  auto session = salesforce::OpenSession(*settings, context.build.salesforceLoginURL, http);
  if (!session) return loginFailed(*settings, session.error().message);
  // A session that ends mid-run is opened again the same way; a login that
  // fails then ends the job with the same line as at start.
  (*session)->SetRenewal([settings = std::move(*settings),
                          loginURL = context.build.salesforceLoginURL,
                          http](crmkit::Client& client) -> platform::Status {
    if (platform::Status reopened = salesforce::Reopen(client, settings, loginURL, http); !reopened)
      return loginFailed(settings, reopened.error().message);
    return {};
  });
  platform::log::Infof("Connexion à salesforce terminée avec succès.");
  return session;
}

}  // namespace orvansync
