/*
 * Opens Salesforce sessions by password, client credentials and signed JWT, with the fake server
 * giving a canned answer to each login. The tests then read the session's ID and addresses, the
 * requests the fake received and the wording of failures. Direct logins go to the address of the
 * fake; the proxy test makes the fake the proxy for host names that do not resolve. A session must
 * be closed before the fake, which the order of the fixture's members and the local variables in
 * the tests ensure.
 */
#include "salesforce/session.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crmkit/fake_salesforce.h"
#include "crmkit/jwt.h"
#include "support/canned_answer.h"
#include "support/test_keys.h"

namespace salesforce {
namespace {

using crmkit_test::FakeSalesforce;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The login sends the password with the security token appended to it. The two are distinct words,
// so the failure test can search the diagnostics for each.
const PasswordLogin kPassword{.user = "jo@example.com",
                              .password = "pa55word",
                              .clientID = "orvansync",
                              .securityToken = "TOKEN123"};

// The pair is generated at the first call and then shared, so key generation is paid for once per
// run. The reference stays valid for the rest of the program.
const testsupport::KeyPair& Keys() {
  static const testsupport::KeyPair keys = testsupport::NewRsaKeyPair(1024);
  return keys;
}

// Reads the number after "exp": in the claims. That key with its quotes and colon is six
// characters, so at + 6 is the first digit, and stoll stops at the comma or brace after the
// number. A missing claim gives 0, which fails the caller's lower bound.
long long ExpiryOf(const std::string& claims) {
  const std::size_t at = claims.find(R"("exp":)");
  return at == std::string::npos ? 0 : std::stoll(claims.substr(at + 6));
}

// Whole seconds, the unit in which a JWT states its expiry.
long long UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class LoginTest : public testing::Test {
 protected:
  FakeSalesforce fake;
  // After the fake: the session holds a kept-alive connection to it, and
  // closing that first lets the fake stop at once.
  std::unique_ptr<crmkit::Client> client;
};

TEST_F(LoginTest, OpensTheSession) {
  fake.Answer(200, crmkit_test::kSoapLoginOK, "text/xml");
  // The added slash must not survive: baseURL below equals the plain address, and the request's
  // path starts with a single slash.
  auto session = Login(fake.url() + "/", kPassword, {});
  ASSERT_TRUE(session) << session.error().message;
  // Moved into the fixture so that the member order there decides when the connection closes.
  client = std::move(*session);

  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->baseURL, fake.url());
  EXPECT_EQ(client->clientID, "orvansync");
  EXPECT_EQ(client->APIVersion(), "51.0");
  // Session ID and instance address are read from the canned SOAP answer, which is why the
  // instance is not the fake's own address.
  EXPECT_EQ(client->SessionID(), "00D5e!SecretSession");
  EXPECT_EQ(client->InstanceURL(), "https://acme.my.salesforce.com");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/services/Soap/u/51.0");
  EXPECT_THAT(requests[0].body, HasSubstr("<n1:password>pa55wordTOKEN123</n1:password>"));
}

// The login's own error follows a fixed first line. With an empty refusal body nothing comes after
// the line break.
TEST_F(LoginTest, FailureWrapsTheLoginError) {
  // The refusal's body (both with 500: none, then a SOAP fault) and the error.
  const std::pair<std::string, std::string> cases[] = {
      {"", "connexion impossible à salesforce :\n"},
      {R"(<Envelope><Body><Fault><faultcode>sf:INVALID_LOGIN</faultcode>)"
       R"(<faultstring>INVALID_LOGIN: Invalid username</faultstring></Fault></Body></Envelope>)",
       "connexion impossible à salesforce :\n[crmkit] Error. http code: 500 Error Message:  "
       "INVALID_LOGIN: Invalid username Error Code: sf:INVALID_LOGIN"},
  };
  for (const auto& [refusal, error] : cases) {
    fake.Answer(500, refusal, "text/xml");
    // Only the login runs under the capture, so the text searched below is what the login itself
    // wrote.
    testing::internal::CaptureStderr();
    const auto err = Login(fake.url(), kPassword, {});
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_THAT(lines, Not(HasSubstr("pa55word")));
    EXPECT_THAT(lines, Not(HasSubstr("TOKEN123")));
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().message, error);
  }
}

// NO_PROXY is libcurl's own, read from the environment: the test runs with
// neither spelling set, and the originals come back after it.
class ProxiedLoginTest : public LoginTest {
 protected:
  // A NO_PROXY entry that covers the test's host names, such as *, would make libcurl skip the
  // proxy and try to resolve them, and the login would fail.
  void SetUp() override {
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      // Copied into a string before unsetenv, because the pointer from getenv may not outlive a
      // change to the environment.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Restores just the spellings that were set before; one that was absent stays absent instead
    // of coming back empty.
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// A client sends an HTTP proxy the full address in its request line, so the target recorded by the
// fake shows which server each mode meant to reach.
TEST_F(ProxiedLoginTest, EveryModeTakesTheGivenProxyAndItsOwnEndpoint) {
  // The proxy answers for the server it is asked about; loopback addresses
  // are never proxied, so the login server is a name that resolves nowhere.
  const std::string server = "http://login.orvansync.invalid";
  const struct {
    const char* name;
    LoginSettings settings;
    const char* answer;
    const char* contentType;
    // The password login goes to `server`; the other two go to their own orgAddress. The client
    // credentials row ends its address with a slash, which must not be doubled in the target.
    std::string target;
  } cases[] = {
      {"password", kPassword, crmkit_test::kSoapLoginOK, "text/xml",
       server + "/services/Soap/u/51.0"},
      {"client credentials",
       ClientCredentialsLogin{.orgAddress = "http://acme.orvansync.invalid/",
                              .clientID = "orvansync",
                              .clientSecret = "s3cret"},
       crmkit_test::kOAuthTokenOK, "application/json",
       "http://acme.orvansync.invalid/services/oauth2/token"},
      {"JWT",
       JWTLogin{.orgAddress = "http://acme.orvansync.invalid",
                .clientID = "orvansync",
                .user = "jo@example.com",
                .audience = "https://login.salesforce.com",
                .privateKeyPEM = Keys().privatePem},
       crmkit_test::kOAuthTokenOK, "application/json",
       "http://acme.orvansync.invalid/services/oauth2/token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Answer(200, c.answer, c.contentType);
    const auto before = fake.requests().size();
    // Setting the http proxy is enough, since every address in the table is plain http.
    auto session = OpenSession(c.settings, server, {.proxies = {.http = fake.url()}});
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ((*session)->InstanceURL(), "https://acme.my.salesforce.com");
    const auto requests = fake.requests();
    // Each mode opens its session with exactly one request.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, c.target);
  }
}

// Logs in twice with the same settings; a later expiry in the second assertion shows that it was
// not reused from the first.
TEST_F(LoginTest, EachJWTLoginSignsAnAssertionOfItsOwn) {
  fake.Answer(200, crmkit_test::kOAuthTokenOK);
  const JWTLogin login{.orgAddress = fake.url(),
                       .clientID = "orvansync-demo",
                       .user = "jo@example.com",
                       .audience = "https://login.salesforce.com",
                       .privateKeyPEM = Keys().privatePem};
  long long expiries[2] = {};
  for (int i = 0; i < 2; ++i) {
    // Far enough apart for the clock's seconds to tell the two assertions apart.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Read before the login, so the expiry cannot be lower than now plus the lifetime. The upper
    // bound allows two seconds more for signing on a slow machine.
    const long long now = UnixNow();
    auto session = LoginJWT(login, {});
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ((*session)->SessionID(), "00D5e!AQ4AQSecretToken");
    const std::string body = fake.requests().back().body;
    EXPECT_THAT(body, StartsWith("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-"
                                 "bearer&assertion=eyJhbGciOiJSUzI1NiJ9."));
    // The claims have to be taken out of the assertion in the form body before their texts can be
    // compared.
    const std::string claims = testsupport::JwtClaimsOf(body);
    EXPECT_THAT(claims, StartsWith(R"({"iss":"orvansync-demo","sub":"jo@example.com",)"
                                   R"("aud":"https://login.salesforce.com","exp":)"));
    expiries[i] = ExpiryOf(claims);
    EXPECT_GE(expiries[i], now + crmkit::kJWTLifetimeSeconds);
    EXPECT_LE(expiries[i], now + crmkit::kJWTLifetimeSeconds + 2);
  }
  // The pause of 1.1 seconds always crosses a second boundary: 1000.95 becomes 1002.05, so the
  // truncated times differ by at least one.
  EXPECT_GT(expiries[1], expiries[0]);
}

// A public key in PEM form parses as PEM but holds nothing to sign with. Signing comes before the
// network, so the fake needs no answer.
TEST_F(LoginTest, AJWTKeyThatCannotSignFailsBeforeAnyRequest) {
  JWTLogin login{.orgAddress = fake.url(),
                 .clientID = "orvansync-demo",
                 .user = "jo@example.com",
                 .audience = "https://login.salesforce.com",
                 .privateKeyPEM = Keys().publicPem};
  // The trailing underscore is needed because `signed` is a C++ keyword.
  auto signed_ = SignAssertion(login);
  ASSERT_FALSE(signed_);
  EXPECT_EQ(signed_.error().message, "no unencrypted PEM private key found");
  // The same settings through the full login: the signing error comes back under the first line
  // that other login failures have.
  auto session = LoginJWT(login, {});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message,
            "connexion impossible à salesforce :\nno unencrypted PEM private key found");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace salesforce
