/*
 * Opens the Salesforce session with one of two OAuth grants, using settings from the environment.
 * Each stage gathers its variables and settles the address to log in at, and the JWT stage also
 * reads a key file and signs an assertion with it. The stage then calls its login function, which
 * replaces the shared client and returns a status. Failures travel up as results as far as the
 * stage, which ends the process with a message.
 */
#include "salesforce/oauth_login.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "crmkit/jwt.h"
#include "platform/checkenv.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "salesforce/vars.h"

namespace salesforce {
namespace {

// A PEM key is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

platform::Status wrap(platform::Status login) {
  if (login) return login;
  return platform::Fail(
      fmt::format("connexion impossible à salesforce :\n{}", login.error().message));
}

// Optional variables of the OAuth modes: empty when unset.
std::string optionalEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

bool isLoopback(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (origin == host || (origin.starts_with(host) && origin[host.size()] == ':')) return true;
  }
  return false;
}

std::string lowerASCII(std::string_view text) {
  std::string out;
  // tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Scheme and host only; plain http only to this machine, since the client
// secret travels in the body.
bool isOrgAddress(std::string url) {
  if (url.ends_with('/')) url.pop_back();
  const std::string origin = lowerASCII(platform::Origin(url));
  // Anything beyond the origin, such as a path, makes the two differ and is refused. Case is
  // ignored on both sides, and one trailing slash was dropped above.
  if (origin.empty() || origin != lowerASCII(url)) return false;
  return origin.starts_with("https://") || isLoopback(origin);
}

// SALESFORCE_URL when set, checked; else the build's login address.
std::string orgURL(bool required) {
  const std::string url =
      required ? platform::checkEnv("SALESFORCE_URL", "") : optionalEnv("SALESFORCE_URL");
  // Reached with an empty address when the variable is optional and unset.
  if (url.empty()) return loginURL;
  if (!isOrgAddress(url)) {
    platform::log::Fatalf(
        "Initializing Salesforce: SALESFORCE_URL \"{}\" is not allowed: give the scheme and host "
        "of the org's My Domain, https (http only to this machine), for example "
        "https://acme.my.salesforce.com",
        url);
  }
  return url;
}

// Returns the whole content of the file, or the system's error text. The descriptor is closed on
// every way out.
platform::Result<std::string> readKeyFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Fail(std::strerror(errno));
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the cause is saved first.
      const int error = errno;
      close(fd);
      return platform::Fail(std::strerror(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after each block, so an endless source such as a device stops at most 4096 bytes
    // past the limit. A file of exactly 1048576 bytes is accepted.
    if (bytes.size() > kMaxKeyFileBytes) {
      close(fd);
      return platform::Fail("larger than a key file can be");
    }
  }
  close(fd);
  return bytes;
}

// The expiry of a JWT is counted in whole seconds since the Unix epoch.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

platform::Status LoginClientCredentials(const std::string& url, const std::string& clientID,
                                        const std::string& clientSecret) {
  // The old client is replaced before the attempt, so after a failure the shared client is the new
  // one, not logged in.
  client = crmkit::NewClient(url, clientID, "51.0");
  return wrap(client->LoginClientCredentials(clientSecret));
}

platform::Status LoginJWT(const std::string& url, const std::string& clientID,
                          const std::string& assertion) {
  client = crmkit::NewClient(url, clientID, "51.0");
  return wrap(client->LoginJWT(assertion));
}

void ClientCredentialsStage(const std::string& clientSecret) {
  const std::string clientID = platform::checkEnv("SALESFORCE_CLIENT_ID", "");
  // login.salesforce.com refuses this grant: only the org's own address serves it.
  const std::string url = orgURL(true);
  if (platform::Status login = LoginClientCredentials(url, clientID, clientSecret); !login)
    platform::log::Fatalf("Initializing Salesforce: {}", login.error().message);
}

void JWTStage(const std::string& keyFile) {
  const std::string clientID = platform::checkEnv("SALESFORCE_CLIENT_ID", "");
  const std::string user = platform::checkEnv("SALESFORCE_USER", "");
  const std::string url = orgURL(false);
  std::string audience = optionalEnv("SALESFORCE_JWT_AUDIENCE");
  // The audience falls back to the login address even when SALESFORCE_URL names another host; the
  // two are set independently.
  if (audience.empty()) audience = loginURL;

  auto key = readKeyFile(keyFile);
  if (!key) {
    platform::log::Fatalf(
        "Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"{}\" cannot be read: {}", keyFile,
        key.error().message);
  }
  // The expiry is taken from the clock at this moment, so the assertion is signed just before the
  // login that uses it.
  auto assertion = crmkit::SignJWT({.iss = clientID,
                                    .sub = user,
                                    .aud = audience,
                                    .exp = unixNow() + crmkit::kJWTLifetimeSeconds},
                                   *key);
  if (!assertion) {
    platform::log::Fatalf(
        "Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"{}\" is not usable: {}", keyFile,
        assertion.error().message);
  }
  if (platform::Status login = LoginJWT(url, clientID, *assertion); !login)
    platform::log::Fatalf("Initializing Salesforce: {}", login.error().message);
}

}  // namespace salesforce
