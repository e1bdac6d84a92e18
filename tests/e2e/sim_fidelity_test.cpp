// Where the simulator's answers take the exact shape of the real services':
// error bodies, token answers and the hosts that serve them, request head
// limits, SOQL limits, the created record's address and WithSecure's
// transaction ids.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <simdjson.h>

#include "e2e/json_pointer.h"
#include "e2e/sim_fixture.h"
#include "platform/form.h"
#include "platform/openssl_ptr.h"
#include "sim/salesforce/soql.h"
#include "sim/text.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

using e2e::Json;

using e2e::kRest;
// Starts the simulator inside the test process, sends it requests over loopback and checks status,
// headers and body, often byte for byte. Fixture tests call Start first, since it fills the port
// and the session header that the later requests read. Most requests go through httplib; the
// head-size test writes raw bytes through Exchange, and the statement length limit is checked by
// calling the SOQL parser directly. Two tests run outside the fixture with a simulator of their
// own, because they ask for a token and need no ready session.
constexpr const char* kTokenPath = "/services/oauth2/token";
constexpr const char* kForm = "application/x-www-form-urlencoded";

// The members of a JSON object, in the order sent.
std::vector<std::string> Keys(const std::string& body) {
  // The keys simdjson hands out are views into memory owned by this parser, so each is copied into
  // a string before the parser goes out of scope.
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  std::vector<std::string> keys;
  // A body that is not a JSON object gives an empty list, so a test expecting members fails on the
  // comparison instead of crashing.
  if (parser.parse(body).get_object().get(object)) return keys;
  for (auto field : object) keys.emplace_back(field.key);
  return keys;
}

// JWT parts use the URL alphabet without padding. The bytes FB FF encode as "+/8=" in plain Base64
// and leave here as "-_8".
std::string Base64Url(std::string_view bytes) {
  std::string text = sim::Base64Encode(bytes);
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// An RS256 assertion with the given claims, signed with privatePem.
std::string SignedAssertion(const std::string& claims, const std::string& privatePem) {
  // The signature covers this encoded text, not the raw JSON, so the same string must be both
  // signed and sent.
  const std::string input = Base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + Base64Url(claims);
  // The BIO reads the PEM text in place without copying it, so privatePem has to stay alive until
  // the key is parsed.
  std::unique_ptr<BIO, platform::BioFree> bio(
      BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  std::unique_ptr<EVP_PKEY, platform::PkeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<EVP_MD_CTX, platform::MdCtxFree> context(EVP_MD_CTX_new());
  // OpenSSL signs in two calls here: with a null output it reports the largest size the signature
  // may take, then the second call writes the signature into a buffer of that size.
  std::size_t size = 0;
  if (!key || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    // An unreadable key or a failed signing step gives an empty assertion, which shows up in the
    // caller as a refused token request.
    return "";
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return "";
  }
  // The second call stores the true length in size, which may be below the first estimate; surplus
  // zero bytes would otherwise be encoded as part of the signature.
  signature.resize(size);
  return input + "." + Base64Url(signature);
}

// Sends bytes on a new connection and reads until the simulator closes it.
std::string Exchange(int port, const std::string& request) {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  // This marker does not begin with an HTTP status line, so the caller's prefix check fails and
  // prints it.
  if (sock < 0) return "<no socket>";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each read waits at most five seconds. Without the limit, a connection the simulator kept open
  // would hang the test.
  timeval limit{5, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  // MSG_NOSIGNAL turns a connection closed early into a failed send, where the default SIGPIPE
  // would end the whole test process. After a failed or partial send nothing is read, and the
  // answer is empty.
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t got;
    // Zero means the peer closed the connection, and a negative value an error or the timeout.
    // Both end the loop and keep what has arrived so far.
    while ((got = recv(sock, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(sock);
  return answer;
}

// Adds a ready Salesforce session to the base fixture, so tests can call the REST API without
// asking for a token themselves.
class SimFidelityTest : public e2e::InProcessSim {
 protected:
  void Start(std::vector<std::string> args = {}) {
    StartSim(std::move(args));
    // The assertion inside StartSim returns from StartSim alone, so its failure has to be looked
    // for here before the session is requested.
    if (HasFatalFailure()) return;
    session_ = {{"Authorization", "Bearer " + sim_.DemoSession()}};
  }

  std::string MyDomain() const { return fmt::format("localhost:{}", port_); }

  // QueryTarget has already percent-encoded the statement, and Client() turns httplib's own
  // encoding off, so it is not encoded twice.
  httplib::Result Query(std::string_view soql) { return Client().Get(QueryTarget(soql), session_); }

  httplib::Headers session_;
};

// The order of requests matters: the injected fault takes the first request under the sobjects
// path, so the later writes there get the simulator's own answers. Comparing whole bodies also
// proves that no "fields" member is present.
TEST_F(SimFidelityTest, WholeRequestErrorsCarryFieldsOnlyWhenSomeAreToBlame) {
  // The first record write is failed with a 401, as a lost session would be.
  Start({"--fault-path", "/services/data/v51.0/sobjects/", "--error-on", "1", "--error-status",
         "401"});
  const std::string expired =
      R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])";
  const std::string licences = std::string(kRest) + "/sobjects/Software_WithSecure__c/";
  auto forced = Client().Post(licences, session_, R"({"ExternalID__c":"A"})", "application/json");
  EXPECT_EQ(forced->status, 401);
  EXPECT_EQ(forced->body, expired);

  // This path lies outside the fault's prefix, so the 401 comes from the missing Authorization
  // header. It must read exactly like the injected one.
  auto noSession = Client().Get(std::string(kRest) + "/query?q=x");
  EXPECT_EQ(noSession->status, 401);
  EXPECT_EQ(noSession->body, expired);

  auto unknown = Client().Post(std::string(kRest) + "/sobjects/Licence__c/", session_, "{}",
                               "application/json");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body,
            R"([{"message":"The requested resource does not exist","errorCode":"NOT_FOUND"}])");

  // A value of 256 characters is too long for this field. Here one field is to blame, so the error
  // lists it, and nothing else, under "fields".
  auto tooLong = Client().Post(
      licences, session_, R"({"Produit__c":")" + std::string(256, 'x') + "\"}", "application/json");
  EXPECT_EQ(tooLong->status, 400);
  Json named(tooLong->body);
  EXPECT_EQ(named.Text("/0/errorCode"), "STRING_TOO_LONG");
  EXPECT_EQ(named.Count("/0/fields"), 1u);
  EXPECT_EQ(named.Text("/0/fields/0"), "Produit__c");
}

TEST_F(SimFidelityTest, ACreatedRecordIsAddressedInLocation) {
  Start();
  // Two versions show that Location repeats the version of the request and not a fixed one. Each
  // round uses its own external id, "L-v51.0" and then "L-v60.0", so both create a new record.
  for (const char* version : {"v51.0", "v60.0"}) {
    auto created = Client().Post(
        fmt::format("/services/data/{}/sobjects/Software_WithSecure__c/", version), session_,
        fmt::format(R"({{"ExternalID__c":"L-{}"}})", version), "application/json");
    // The id is read from this body below, so the test stops here if nothing was created.
    ASSERT_EQ(created->status, 201) << created->body;
    EXPECT_EQ(created->get_header_value("Location"),
              fmt::format("/services/data/{}/sobjects/Software_WithSecure__c/{}", version,
                          Json(created->body).Text("/id")));
  }
  // An upsert that creates says so in its body alone.
  auto upserted =
      Client().Patch(std::string(kRest) + "/sobjects/Software_WithSecure__c/ExternalID__c/U1",
                     session_, R"({"Quantite__c":1})", "application/json");
  // No record has the external id U1 yet, so the PATCH creates one and answers 201, not the status
  // of an update.
  ASSERT_EQ(upserted->status, 201) << upserted->body;
  EXPECT_FALSE(upserted->has_header("Location"));
}

TEST_F(SimFidelityTest, ClientCredentialsAreServedAtTheMyDomainOnly) {
  Start();
  const std::string form =
      "grant_type=client_credentials&client_id=orvansync-demo&client_secret=demo-consumer-secret";
  // Without a Host header of its own the request goes to the login address. The same form is sent
  // again below, so the host is the sole difference between refusal and success.
  auto atLogin = Client().Post(kTokenPath, form, kForm);
  EXPECT_EQ(atLogin->status, 400);
  EXPECT_EQ(
      atLogin->body,
      R"({"error":"invalid_grant","error_description":"request not supported on this domain"})");

  auto ok = Client().Post(kTokenPath, {{"Host", MyDomain()}}, form, kForm);
  ASSERT_EQ(ok->status, 200) << ok->body;
  // ElementsAre compares order as well as names, so a member that moved fails the test just as a
  // missing one does.
  EXPECT_THAT(Keys(ok->body), ElementsAre("access_token", "signature", "scope", "instance_url",
                                          "api_instance_url", "id", "token_type", "issued_at"));
  const Json answer(ok->body);
  EXPECT_EQ(answer.Text("/instance_url"), "http://" + MyDomain());
  // The token opens the REST API, reached at the instance address.
  auto listed = Client().Get(
      std::string(kRest) +
          "/query?q=" + platform::QueryEscape("SELECT Id FROM Asset_Atera__c LIMIT 1"),
      {{"Host", MyDomain()}, {"Authorization", "Bearer " + answer.Text("/access_token")}});
  EXPECT_EQ(listed->status, 200);
}

TEST(SimFidelity, AnAppWithoutRunAsUserRefusesClientCredentials) {
  testsupport::InProcessSim sim;
  ASSERT_TRUE(sim.Start({"--sf-no-run-as-user"}));
  httplib::Client client("127.0.0.1", sim.port());
  // The My Domain host is needed here: at the login address the request would be refused for its
  // domain, with the same status and error code, and only the description would differ.
  auto refused = client.Post(
      kTokenPath, {{"Host", fmt::format("localhost:{}", sim.port())}},
      "grant_type=client_credentials&client_id=orvansync-demo&client_secret=demo-consumer-secret",
      kForm);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(
      refused->body,
      R"({"error":"invalid_grant","error_description":"no client credentials user enabled"})");
}

TEST(SimFidelity, TheJwtBearerAnswerIsTheShortOne) {
  const testsupport::KeyPair app = testsupport::NewRsaKeyPair();
  testsupport::TempDir dir;
  // The option names a path, so the key file has to exist before the simulator starts. The
  // directory is declared before the simulator and therefore outlives it.
  ASSERT_TRUE(dir.WriteFile("app.pub", app.publicPem));
  testsupport::InProcessSim sim;
  ASSERT_TRUE(sim.Start({"--sf-jwt-public-key", (dir.path() / "app.pub").string()}));
  // The audience holds the port, which is known only once the simulator runs, so the claims are
  // built after Start. They expire 180 seconds from now.
  const std::string claims = fmt::format(
      R"({{"iss":"orvansync-demo","sub":"demo@example.com","aud":"http://127.0.0.1:{}",)"
      R"("exp":{}}})",
      sim.port(), time(nullptr) + 180);
  httplib::Client client("127.0.0.1", sim.port());
  // The grant type has colons and is escaped. The assertion needs no escaping, being made of
  // URL-safe Base64 letters and dots.
  auto ok = client.Post(
      kTokenPath,
      "grant_type=" + platform::QueryEscape("urn:ietf:params:oauth:grant-type:jwt-bearer") +
          "&assertion=" + SignedAssertion(claims, app.privatePem),
      kForm);
  ASSERT_EQ(ok->status, 200) << ok->body;
  // Compared with the client-credentials answer, signature, api_instance_url and issued_at are
  // absent.
  EXPECT_THAT(Keys(ok->body),
              ElementsAre("access_token", "scope", "instance_url", "id", "token_type"));
}

// The real limit is 16 KiB of request line and headers together, and no line
// of its own; httplib alone would refuse any line over 8 KiB.
TEST_F(SimFidelityTest, RequestHeadsAreTakenUpTo16KiBTogether) {
  Start();
  // An IN list long enough that the request line alone passes 8 KiB.
  std::string soql = "SELECT Id FROM Software_WithSecure__c WHERE ExternalID__c IN (";
  // Each key takes 11 characters with its quotes, so 700 of them and 699 commas make 8,399, above
  // 8,192 even before percent-encoding.
  for (int i = 0; i < 700; ++i) soql += fmt::format("{}'key-{:05}'", i > 0 ? "," : "", i);
  soql += ")";
  const std::string target = QueryTarget(soql);
  ASSERT_GT(target.size(), 9000u);
  // A head of exactly `size` bytes before its blank line, padded by X-Pad.
  auto head = [&](std::size_t size, std::string extra) {
    // "Connection: close" makes the simulator close after answering, which is what ends the read
    // loop in Exchange.
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       session_.begin()->first + ": " + session_.begin()->second +
                       "\r\nConnection: close\r\n" + extra;
    const std::string pad = "X-Pad: \r\n";
    // The empty pad line counts 9 bytes. For a text of T bytes and a size of 16,384, the filler is
    // 16,384 - T - 9 letters, so the lines add up to the size exactly and the blank line comes on
    // top. If not even an empty pad line fits, the head goes out unpadded and is not of the size
    // asked for.
    if (text.size() + pad.size() > size) return text + "\r\n";
    return text + "X-Pad: " + std::string(size - text.size() - pad.size(), 'p') + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    std::string statusLine;
  };
  // The first two cases differ by one byte and fix the limit from both sides. The third puts 9,216
  // bytes into one header behind a short request line. The last adds three headers of 6,000 bytes,
  // which pass 16,384 by their sum and not by any one of them.
  const Case cases[] = {
      {"a long request line, at the limit", head(16384, ""), "HTTP/1.1 200 OK\r\n"},
      {"one byte more", head(16385, ""), "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"a short request line and 9 KiB of one header",
       "GET " + std::string(kRest) +
           "/query?q=" + platform::QueryEscape("SELECT Id FROM Asset_Atera__c LIMIT 1") +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + session_.begin()->second +
           "\r\nConnection: close\r\nX-Long: " + std::string(9 * 1024, 'l') + "\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
      {"many short headers beyond the limit",
       head(40000, "X-A: " + std::string(6000, 'a') + "\r\nX-B: " + std::string(6000, 'b') +
                       "\r\nX-C: " + std::string(6000, 'c') + "\r\n"),
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A raw socket sends exactly the bytes built above, whereas httplib would add headers of its
    // own and shift the count.
    const std::string answer = Exchange(port_, c.request);
    EXPECT_THAT(answer, ::testing::StartsWith(c.statusLine)) << answer.substr(0, 300);
  }
  // The long parts reached the service whole: the request log (after the
  // login) shows them, and nothing of the refused heads.
  Json state(Client().Get("/_sim/state")->body);
  // The login and the two accepted heads make three entries. The indexes below follow the order of
  // the cases: the first is entry 1 and the third is entry 2.
  ASSERT_EQ(state.Count("/log"), 3u);
  EXPECT_EQ(state.Text("/log/1/target"), target);
  EXPECT_EQ(state.Text("/log/2/headers/X-Long"), std::string(9 * 1024, 'l'));
}

TEST_F(SimFidelityTest, SoqlStatementsAndLiteralsHaveTheirLengthLimits) {
  Start();
  auto where = [](const std::string& literal) {
    return "SELECT Id FROM Asset_Atera__c WHERE Name = '" + literal + "'";
  };
  // 4,000 characters in 6,000 bytes; as many more would not fit in a request
  // head once percent-encoded.
  std::string accented(2000, 'n');
  // Each é becomes six bytes when percent-encoded, so this literal takes 2,000 + 12,000 = 14,000
  // bytes in the request. With 4,000 of them it would take 24,000 and be refused for its head, not
  // judged as SOQL.
  for (int i = 0; i < 2000; ++i) accented += "\xC3\xA9";  // é, two bytes
  const struct {
    const char* name;
    std::string soql;
    int status;
  } cases[] = {
      {"a literal of 4,000 characters", where(std::string(4000, 'n')), 200},
      {"of 4,000 characters, some of two bytes", where(accented), 200},
      {"of 4,001", where(std::string(4001, 'n')), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Query(c.soql);
    // The result is empty when no response arrived, and reading the status through it would then
    // be invalid.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body.substr(0, 300);
    if (c.status == 400) {
      EXPECT_EQ(Json(res->body).Text("/0/errorCode"), "MALFORMED_QUERY");
      EXPECT_THAT(Json(res->body).Text("/0/message"), HasSubstr("4000 characters"));
    }
  }
  // A statement past 100,000 characters cannot pass the request head's
  // limit, so its check is reached directly.
  std::string statement = "SELECT Id FROM Asset_Atera__c WHERE Name IN (";
  while (statement.size() < sim::kMaxSoqlCharacters - 20) statement += "'abcdefgh',";
  // Each item adds 11 characters, so the loop stops between 20 and 10 short of the maximum, and
  // these four leave at least 6 free. The resize below therefore pads with spaces and never cuts
  // the closing bracket.
  statement += "'x')";
  statement.resize(sim::kMaxSoqlCharacters - 1, ' ');
  statement += ' ';
  const sim::Schema org;
  EXPECT_TRUE(sim::ParseSoql(statement, org).has_value());
  // One more trailing space is all that separates this statement from the accepted one, so blanks
  // count towards the length.
  auto refused = sim::ParseSoql(statement + " ", org);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().errorCode, "MALFORMED_QUERY");
  EXPECT_THAT(refused.error().message, HasSubstr("100000 characters"));
}

// WithSecure asks for this id when a request is reported to its support.
TEST_F(SimFidelityTest, EveryWithSecureAnswerCarriesItsOwnTransactionId) {
  // The fault hits the first request under /devices/, which is the last entry of the table below.
  // Token and organisation requests do not match the path.
  Start({"--fault-path", "/devices/", "--error-on", "1", "--error-status", "503"});
  auto client = Client();
  client.set_basic_auth("demo-client", "demo-secret");
  auto token = client.Post("/as/token.oauth2",
                           "grant_type=client_credentials&scope=connect.api.read", kForm);
  ASSERT_EQ(token->status, 200);
  const httplib::Headers bearer = {
      {"Authorization", "Bearer " + Json(token->body).Text("/access_token")}};
  // The requests are sent while this table is being built, in the order written; the loop
  // afterwards only examines the results. Each Client() call makes a new client without the basic
  // credentials set above, which is why the first token request here is refused.
  const struct {
    const char* name;
    httplib::Result result;
    int status;
  } answers[] = {
      {"refused token", Client().Post("/as/token.oauth2", "grant_type=client_credentials", kForm),
       401},
      {"listing", Client().Get("/organizations/v1/organizations", bearer), 200},
      {"listing without a token", Client().Get("/organizations/v1/organizations"), 401},
      {"failed devices page", Client().Get("/devices/v1/devices", bearer), 503},
  };
  // Starting from the first token's id, four more distinct ones give five. An id used twice would
  // leave the set smaller.
  std::set<std::string> ids = {token->get_header_value("X-Transaction")};
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    ASSERT_TRUE(a.result);
    EXPECT_EQ(a.result->status, a.status);
    const std::string id = a.result->get_header_value("X-Transaction");
    EXPECT_THAT(id, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 5u);
  // Salesforce has no such header.
  EXPECT_FALSE(Query("SELECT Id FROM Asset_Atera__c LIMIT 1")->has_header("X-Transaction"));
}

}  // namespace
