/*
 * Checks how SessionStage picks a login from the environment and what each OAuth login sends: a
 * client secret selects client credentials, a key file selects the JWT bearer login, and with both
 * empty the password login remains. Successful logins run in this process against a fake server,
 * and the tests inspect the form body and the resulting `client`. Misconfigurations and refusals
 * end the process, so they run in child processes and are checked by exit status and log text. The
 * helpers decode the JWT's claims and turn expected lines into patterns.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crmkit/fake_salesforce.h"
#include "platform/log.h"
#include "salesforce/login.h"
#include "salesforce/vars.h"
#include "support/local_server.h"
#include "support/package_state.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace salesforce {
namespace {

using crmkit_test::FakeSalesforce;
using testing::HasSubstr;
using testing::MatchesRegex;

// The access_token becomes the client's SessionID and instance_url its InstanceURL. The reply
// names no API version, yet the client is expected to report 51.0.
const char kTokenOK[] =
    R"({"access_token":"00D5e!AQ4AQSecretToken","instance_url":"https://acme.my.salesforce.com",)"
    R"("id":"https://login.salesforce.com/id/00D5e000000AbcdEAC/0055e000001XyZQAA2",)"
    R"("token_type":"Bearer","issued_at":"1700000000000"})";

const char* const kVariables[] = {"SALESFORCE_USER",          "SALESFORCE_PWD",
                                  "SALESFORCE_CLIENT_ID",     "SALESFORCE_SECURITY_TOKEN",
                                  "SALESFORCE_CLIENT_SECRET", "SALESFORCE_URL",
                                  "SALESFORCE_JWT_KEY_FILE",  "SALESFORCE_JWT_AUDIENCE"};

std::string ClosedURL() {
  return "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
}

// Decodes the unpadded, URL-friendly base64 of a JWT part by restoring the standard alphabet and
// the padding, which EVP_DecodeBlock requires.
std::string FromBase64URL(std::string text) {
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  // Fills up to a multiple of 4: 10 characters need 2 signs, and 8 need none, which is what the
  // outer % 4 is for.
  const std::size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // EVP_DecodeBlock counts the padding as decoded zero bytes, so these are cut off: 10 characters
  // padded to 12 decode to 9 bytes, of which 7 are real. Malformed input returns a negative count
  // and becomes empty text.
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - padding);
  return out;
}

// The claims of the assertion in a JWT bearer form body.
std::string ClaimsOf(const std::string& body) {
  // The marker is 11 characters long, which is the offset added below. When it is absent, the text
  // returned makes the failed comparison explain itself.
  const std::size_t start = body.find("&assertion=");
  if (start == std::string::npos) return "<no assertion>";
  const std::string token = body.substr(start + 11);
  const std::size_t first = token.find('.');
  // Takes the part between the first two dots: in "aaaa.bbb.cc" they are at 4 and 8, so 8 - 4 - 1
  // = 3 characters are read from 5. No percent-decoding is needed, as neither the dots nor the
  // base64url alphabet are escaped in a form body.
  return FromBase64URL(token.substr(first + 1, token.find('.', first + 1) - first - 1));
}

// Matches `text` literally inside a death test's output.
std::string Literal(const std::string& text) {
  // Puts a backslash before each regex metacharacter, so "a.b" becomes "a\.b". Braces are escaped
  // as well, which the death test counts on when it looks for its directory placeholder.
  std::string out;
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Starts each test with just the consumer key set and a usable RSA key on disk; a test adds the
// variables of the login it wants.
class OAuthStageTest : public testing::Test {
 protected:
  void SetUp() override {
    // Nothing answers at the default login address, so a test succeeds only through a server it
    // has named itself.
    loginURL = ClosedURL();
    // The variables present decide which login runs, so values inherited from the surrounding
    // environment have to go first.
    for (const char* name : kVariables) unsetenv(name);
    setenv("SALESFORCE_CLIENT_ID", "orvansync-demo", 1);
    platform::log::SetLevel(platform::log::Level::Info);
    keyFile_ = (dir_.path() / "key.pem").string();
    dir_.WriteFile("key.pem", Keys().privatePem);
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
  }

  static const testsupport::KeyPair& Keys() {
    // Generated on first use and then shared by the tests of the process, as making an RSA key is
    // slow.
    static const testsupport::KeyPair keys = testsupport::NewRsaKeyPair(1024);
    return keys;
  }

  FakeSalesforce fake;
  testsupport::TempDir dir_;
  std::string keyFile_;

 private:
  // After the fake, so that the test's session closes before the fake stops.
  testsupport::SalesforceState saved_;
};

// The login address is closed here, so success shows that the token request went to
// SALESFORCE_URL. User, password and security token stay unset and must not be asked for.
TEST_F(OAuthStageTest, ClientCredentialsNeedNoUserPasswordOrToken) {
  fake.Answer(200, kTokenOK);
  setenv("SALESFORCE_CLIENT_SECRET", "s3cret", 1);
  // Any case, and one trailing "/", still name the org's address.
  std::string url = fake.url() + "/";
  // Upper-cases the scheme, the first 4 characters of the address.
  url.replace(0, 4, "HTTP");
  setenv("SALESFORCE_URL", url.c_str(), 1);
  testing::internal::CaptureStdout();
  SessionStage();
  EXPECT_THAT(testing::internal::GetCapturedStdout(),
              MatchesRegex(R"(\[INFO\] [0-9/]+ [0-9:]+ Connexion à salesforce terminée avec succès\.
)"));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/services/oauth2/token");
  // Compared in full, so a further parameter or a different order fails the test.
  EXPECT_EQ(requests[0].body,
            "grant_type=client_credentials&client_id=orvansync-demo&client_secret=s3cret");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->APIVersion(), "51.0");
  EXPECT_EQ(client->SessionID(), "00D5e!AQ4AQSecretToken");
  EXPECT_EQ(client->InstanceURL(), "https://acme.my.salesforce.com");
}

// Covers both choices the JWT login makes: where the request goes and which audience it claims.
// The two are independent, as the "org address" case shows.
TEST_F(OAuthStageTest, JWTGoesToTheOrgOrLoginAddressWithTheAudienceOfTheBuild) {
  struct Case {
    const char* name;
    bool orgURL;
    std::string audience;
  };
  const Case cases[] = {{"defaults", false, ""},
                        {"org address", true, ""},
                        {"sandbox audience", false, "https://test.salesforce.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so its request list starts empty and a count of 1 is exact.
    FakeSalesforce server;
    server.Answer(200, kTokenOK);
    setenv("SALESFORCE_JWT_KEY_FILE", keyFile_.c_str(), 1);
    setenv("SALESFORCE_USER", "jo@example.com", 1);
    // The token endpoint is the org's address when set, else the login address.
    loginURL = c.orgURL ? ClosedURL() : server.url();
    if (c.orgURL) setenv("SALESFORCE_URL", server.url().c_str(), 1);
    if (!c.audience.empty()) setenv("SALESFORCE_JWT_AUDIENCE", c.audience.c_str(), 1);
    // The default audience is the login address even when the request goes to the org's address:
    // in the "org address" case the claim names the closed address while `server` gets the
    // request.
    const std::string audience = c.audience.empty() ? loginURL : c.audience;

    testing::internal::CaptureStdout();
    // Taken before the stage runs, so the expiry cannot lie below now + 180.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    SessionStage();
    testing::internal::GetCapturedStdout();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/services/oauth2/token");
    EXPECT_THAT(requests[0].body,
                testing::StartsWith("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-"
                                    "bearer&assertion=eyJhbGciOiJSUzI1NiJ9."));
    const std::string claims = ClaimsOf(requests[0].body);
    const std::string prefix =
        R"({"iss":"orvansync-demo","sub":"jo@example.com","aud":")" + audience + R"(","exp":)";
    ASSERT_THAT(claims, testing::StartsWith(prefix));
    // stoll stops at the first character that is not a digit, so the closing brace does no harm.
    const long long exp = std::stoll(claims.substr(prefix.size()));
    // The assertion lives 180 seconds, with 2 more allowed for time passing during the stage: for
    // now = 1000, exp may be 1180 to 1182.
    EXPECT_GE(exp, now + 180);
    EXPECT_LE(exp, now + 182);
    EXPECT_EQ(client->SessionID(), "00D5e!AQ4AQSecretToken");
    // Must come before the end of the round: `server` is destroyed there, and the session to it
    // has to be closed first.
    client.reset();
    // These two are set in some cases only and would leak into the next one; the key file and the
    // user are set anew in each round.
    for (const char* name : {"SALESFORCE_URL", "SALESFORCE_JWT_AUDIENCE"}) unsetenv(name);
  }
}

// Empty mode variables must count as unset. If they were taken as set, the stage would complain
// that both are set, and the expected message would not appear.
TEST_F(OAuthStageTest, EmptyModeVariablesKeepThePasswordLogin) {
  fake.Answer(500, "");
  loginURL = fake.url();
  setenv("SALESFORCE_CLIENT_SECRET", "", 1);
  setenv("SALESFORCE_JWT_KEY_FILE", "", 1);
  setenv("SALESFORCE_USER", "jo@example.com", 1);
  setenv("SALESFORCE_PWD", "pa55word", 1);
  setenv("SALESFORCE_SECURITY_TOKEN", "TOKEN123", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        SessionStage();
      },
      testing::ExitedWithCode(1), "Initializing Salesforce: connexion impossible à salesforce :\n");
  // The child's request went to the SOAP endpoint, whatever it answered.
  for (const auto& request : fake.requests()) EXPECT_EQ(request.target, "/services/Soap/u/51.0");
}

using OAuthStageDeathTest = OAuthStageTest;

// Each row runs in a child that repeats this test from SetUp on, with its own fake, keys and
// temporary directory. The expected pattern is built and checked in the parent, so it must not
// depend on a port or path of either process.
TEST_F(OAuthStageDeathTest, EveryMisconfigurationOrRefusalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Meant for the "refused secret" row; the other rows expect an error found before a token
  // request.
  fake.Answer(400,
              R"({"error":"invalid_client","error_description":"invalid client credentials"})");
  const std::string notAKey = (dir_.path() / "not-a-key.pem").string();
  // A well-formed PEM file that holds just the public half, so the check for a private key has to
  // be what refuses it.
  dir_.WriteFile("not-a-key.pem", Keys().publicPem);
  const std::string ecKey = (dir_.path() / "ec.pem").string();
  dir_.WriteFile("ec.pem", testsupport::NewEcKeyPair().privatePem);

  // `env` is applied on top of what SetUp set, so an empty value can override the consumer key.
  // `line` need only occur somewhere in the output.
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string line;
  };
  const std::string cc = "SALESFORCE_CLIENT_SECRET", key = "SALESFORCE_JWT_KEY_FILE";
  const Case cases[] = {
      {"both",
       {{cc, "s3cret"}, {key, keyFile_}, {"SALESFORCE_URL", fake.url()}},
       "Initializing Salesforce: SALESFORCE_CLIENT_SECRET and SALESFORCE_JWT_KEY_FILE are both "
       "set; choose one: SALESFORCE_CLIENT_SECRET for the client-credentials login or "
       "SALESFORCE_JWT_KEY_FILE for the JWT bearer login"},
      {"no org address", {{cc, "s3cret"}}, "Environment variable SALESFORCE_URL is not set"},
      {"no consumer key",
       {{cc, "s3cret"}, {"SALESFORCE_CLIENT_ID", ""}, {"SALESFORCE_URL", fake.url()}},
       "Environment variable SALESFORCE_CLIENT_ID is not set"},
      {"org address with a path",
       {{cc, "s3cret"}, {"SALESFORCE_URL", "https://acme.my.salesforce.com/services/oauth2/token"}},
       "Initializing Salesforce: SALESFORCE_URL \"https://acme.my.salesforce.com/services/oauth2/"
       "token\" is not allowed: give the scheme and host of the org's My Domain, https (http only "
       "to this machine), for example https://acme.my.salesforce.com"},
      {"plain http to another machine",
       {{cc, "s3cret"}, {"SALESFORCE_URL", "http://acme.my.salesforce.com"}},
       "SALESFORCE_URL \"http://acme.my.salesforce.com\" is not allowed"},
      {"no scheme",
       {{cc, "s3cret"}, {"SALESFORCE_URL", "acme.my.salesforce.com"}},
       "SALESFORCE_URL \"acme.my.salesforce.com\" is not allowed"},
      {"refused secret",
       {{cc, "s3cret"}, {"SALESFORCE_URL", fake.url()}},
       "[FTAL] .* Initializing Salesforce: connexion impossible à salesforce :\n[crmkit] OAuth "
       "token request refused. http code: 400 error: invalid_client error_description: invalid "
       "client credentials"},
      {"JWT without user", {{key, keyFile_}}, "Environment variable SALESFORCE_USER is not set"},
      {"missing key file",
       {{key, (dir_.path() / "missing.pem").string()}, {"SALESFORCE_USER", "jo@example.com"}},
       "Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"{dir}/missing.pem\" cannot be read: No "
       "such file or directory"},
      {"directory as key file",
       {{key, dir_.path().string()}, {"SALESFORCE_USER", "jo@example.com"}},
       "cannot be read: Is a directory"},
      {"public key as key file",
       {{key, notAKey}, {"SALESFORCE_USER", "jo@example.com"}},
       "Initializing Salesforce: SALESFORCE_JWT_KEY_FILE \"{dir}/not-a-key.pem\" is not usable: no "
       "unencrypted PEM private key found"},
      {"EC key",
       {{key, ecKey}, {"SALESFORCE_USER", "jo@example.com"}},
       "is not usable: the key is an EC key, RS256 needs an RSA key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stage = [&] {
      dup2(STDERR_FILENO, STDOUT_FILENO);
      // Set inside the statement, so it happens in the child alone and no row's variables reach
      // the next row.
      for (const auto& [name, value] : c.env) setenv(name.c_str(), value.c_str(), 1);
      SessionStage();
    };
    // Lines are literal but for the refusal's date and the temporary directory,
    // which the re-run child makes anew.
    std::string pattern = Literal(c.line);
    // Escaping the whole line would turn its ".*" into literal text, so the title and the wildcard
    // are written again as regex and just the part from "Initializing" on is escaped.
    if (c.line.starts_with("[FTAL]"))
      pattern = "\\[FTAL\\] .* " + Literal(c.line.substr(c.line.find("Initializing")));
    if (const std::size_t dir = pattern.find("\\{dir\\}"); dir != std::string::npos)
      pattern.replace(dir, 7, "/[^\"]*");
    EXPECT_EXIT(stage(), testing::ExitedWithCode(1), pattern);
  }
}

}  // namespace
}  // namespace salesforce
