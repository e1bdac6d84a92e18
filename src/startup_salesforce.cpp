// The Salesforce stage of start-up: which login the variables choose, their
// checks, and the session it opens.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/ascii.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "salesforce/session.h"
#include "startup.h"

namespace orvansync {
namespace {

// A PEM key is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

std::unexpected<platform::Error> initFailed(std::string_view cause) {
  return platform::Fail(fmt::format("Initializing Salesforce: {}", cause));
}

// The host of a scheme://host[:port] origin, as the address writes it.
std::string_view hostOf(std::string_view origin) {
  origin.remove_prefix(origin.find("://") + 3);
  if (origin.starts_with('[')) return origin.substr(0, origin.find(']') + 1);
  return origin.substr(0, origin.find(':'));
}

// Scheme and host only; plain http only to this machine, since the client
// secret travels in the body.
bool isOrgAddress(std::string url) {
  if (url.ends_with('/')) url.pop_back();
  const std::string origin = platform::ascii::Lower(platform::Origin(url));
  if (origin.empty() || origin != platform::ascii::Lower(url)) return false;
  if (origin.starts_with("https://")) return true;
  return origin.starts_with("http://") && platform::ascii::IsLoopbackHost(hostOf(origin));
}

// SALESFORCE_URL when set, checked; else the build's login address.
platform::Result<std::string> orgURL(bool required, const std::string& loginURL) {
  std::string url;
  if (required) {
    auto value = checkEnv("SALESFORCE_URL", "");
    if (!value) return platform::Fail(std::move(value.error()));
    url = std::move(*value);
  } else {
    url = optionalEnv("SALESFORCE_URL");
  }
  if (url.empty()) return loginURL;
  if (!isOrgAddress(url)) {
    return initFailed(fmt::format(
        "SALESFORCE_URL \"{}\" is not allowed: give the scheme and host of the org's My Domain, "
        "https (http only to this machine), for example https://acme.my.salesforce.com",
        url));
  }
  return url;
}

platform::Result<std::string> readKeyFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(std::strerror(errno));
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return platform::Fail(std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxKeyFileBytes) {
      close(fd);
      return platform::Fail("larger than a key file can be");
    }
  }
  close(fd);
  return bytes;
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
  std::string audience = optionalEnv("SALESFORCE_JWT_AUDIENCE");
  if (audience.empty()) audience = loginURL;

  auto key = readKeyFile(keyFile);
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
  } variables[] = {{"SALESFORCE_USER", login.user},
                   {"SALESFORCE_PWD", login.password},
                   {"SALESFORCE_CLIENT_ID", login.clientID},
                   {"SALESFORCE_SECURITY_TOKEN", login.securityToken}};
  for (const auto& variable : variables) {
    auto value = checkEnv(variable.name, "");
    if (!value) return platform::Fail(std::move(value.error()));
    variable.value = std::move(*value);
  }
  return login;
}

// The login the variables choose. An OAuth login is chosen by its own
// variable; with neither set, the password login runs as it always has.
platform::Result<salesforce::LoginSettings> loginSettings(const StartupContext& context) {
  std::string secret = optionalEnv("SALESFORCE_CLIENT_SECRET");
  const std::string keyFile = optionalEnv("SALESFORCE_JWT_KEY_FILE");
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

platform::Result<std::unique_ptr<crmkit::Client>> SalesforceSessionStage(
    const StartupContext& context) {
  auto settings = loginSettings(context);
  if (!settings) return platform::Fail(std::move(settings.error()));
  const platform::HttpClientOptions http{.timeout = context.build.salesforceTimeout,
                                         .proxies = context.proxies,
                                         .retries = context.retries};
  auto session = salesforce::OpenSession(*settings, context.build.salesforceLoginURL, http);
  if (!session) return initFailed(session.error().message);
  // A session that ends mid-run is opened again the same way; a login that
  // fails then ends the job with the same line as at start.
  (*session)->SetRenewal([settings = std::move(*settings),
                          loginURL = context.build.salesforceLoginURL,
                          http](crmkit::Client& client) -> platform::Status {
    if (platform::Status reopened = salesforce::Reopen(client, settings, loginURL, http); !reopened)
      return initFailed(reopened.error().message);
    return {};
  });
  platform::log::Infof("Connexion à salesforce terminée avec succès.");
  return session;
}

}  // namespace orvansync
