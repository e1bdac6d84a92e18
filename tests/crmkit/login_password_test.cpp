/*
 * Exercises the SOAP password login from building the client to the stored session. A fake server
 * gives a prepared answer, the client posts its envelope, and the tests look at the request, the
 * state the client then holds, the returned error and the lines on stderr. One helper uses a bare
 * socket instead, to show the order of headers on the wire. A login succeeds on a complete 200
 * answer that can be decoded; refusals, truncated answers and transport failures differ in their
 * error text and in what they write.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "crmkit/fake_salesforce.h"
#include "crmkit/force.h"
#include "crmkit/force_internal.h"

namespace crmkit {
namespace {

using crmkit_test::DiagLines;
using crmkit_test::FakeSalesforce;
using crmkit_test::SoapFault;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// A successful answer whose values show what changes on the way into the client: the server
// address has a port, which is kept, and a path, which is dropped, and the full name holds an XML
// entity that must come out decoded.
const char kLoginOK[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
    xmlns="urn:partner.soap.sforce.com"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
 <soapenv:Body>
  <loginResponse>
   <result>
    <metadataServerUrl>https://meta.example.com/services/Soap/m/51.0</metadataServerUrl>
    <passwordExpired>false</passwordExpired>
    <serverUrl>https://acme.my.salesforce.com:8443/services/Soap/u/51.0/00D5e000000Abcd</serverUrl>
    <sessionId>00D5e!AQ4AQSecretSession</sessionId>
    <userId>0055e000001XyZQ</userId>
    <userInfo>
     <userEmail>jo@example.com</userEmail>
     <userFullName>Jo &amp; Co</userFullName>
     <userName>jo@example.com.prod</userName>
    </userInfo>
   </result>
  </loginResponse>
 </soapenv:Body>
</soapenv:Envelope>)";

// One slash goes and no more, so an address ending in two keeps one of them. A fresh client has no
// session or instance, and its time limit is kExchangeTimeout unless the options give another.
TEST(NewClientTest, DropsExactlyOneTrailingSlash) {
  EXPECT_EQ(NewClient("https://login.example.com", "c", "51.0")->baseURL,
            "https://login.example.com");
  EXPECT_EQ(NewClient("https://login.example.com/", "c", "51.0")->baseURL,
            "https://login.example.com");
  EXPECT_EQ(NewClient("https://login.example.com//", "c", "51.0")->baseURL,
            "https://login.example.com/");
  auto client = NewClient("https://login.example.com", "cid", "51.0");
  EXPECT_EQ(client->clientID, "cid");
  EXPECT_EQ(client->APIVersion(), "51.0");
  EXPECT_TRUE(client->SessionID().empty());
  EXPECT_TRUE(client->InstanceURL().empty());
  EXPECT_EQ(crmkit::ClientInternals::httpClient(*client).Timeout(), kExchangeTimeout);
}

TEST(NewClientTest, RunsWithTheTimeLimitItIsGiven) {
  auto client = NewClient("https://login.example.com", "cid", "51.0",
                          {.timeout = std::chrono::milliseconds(1500)});
  EXPECT_EQ(crmkit::ClientInternals::httpClient(*client).Timeout(),
            std::chrono::milliseconds(1500));
}

// A second trailing slash survives into the request: the base keeps one, the path brings its own,
// and the server sees //services/Soap/u/51.0.
TEST(LoginPasswordTest, SoapAddressFollowsTheBaseAddress) {
  const struct {
    std::string suffix;
    std::string target;
  } cases[] = {{"", "/services/Soap/u/51.0"},
               {"/", "/services/Soap/u/51.0"},
               {"//", "//services/Soap/u/51.0"}};
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.Answer(200, kLoginOK, "text/xml");
    auto client = NewClient(fake.url() + c.suffix, "cid", "51.0");
    EXPECT_TRUE(client->LoginPassword("u", "p", "t"));
    ASSERT_EQ(fake.requests().size(), 1u) << c.suffix;
    EXPECT_EQ(fake.requests()[0].method, "POST");
    EXPECT_EQ(fake.requests()[0].target, c.target) << "base suffix '" << c.suffix << "'";
  }
}

// Checks the envelope twice, first as raw text and then through an XML parser. The text checks pin
// the spelling of the escapes; the parse shows that a receiver gets back the very values that were
// passed in.
TEST(LoginPasswordTest, SendsEnvelopeWithEveryValueEscaped) {
  FakeSalesforce fake;
  fake.Answer(200, kLoginOK, "text/xml");
  // The four inputs hold characters that would break the markup if sent raw. The client id even
  // contains a whole tag, which must arrive as text and not as an element.
  const std::string clientID = R"(app<urn:x/>&')";
  const std::string user = R"(jo&<b>"x"@example.com)";
  const std::string password = R"(p&<>'")";
  const std::string token = "t<&>";
  auto client = NewClient(fake.url(), clientID, "51.0");
  ASSERT_TRUE(client->LoginPassword(user, password, token));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.header("Content-Type"), "text/xml");
  EXPECT_EQ(req.header("charset"), "UTF-8");
  EXPECT_EQ(req.header("SOAPAction"), "login");
  // Password and token are joined with nothing in between and fill one element. A quote mark comes
  // out as a numeric escape, 39 for the single and 34 for the double.
  EXPECT_THAT(req.body,
              HasSubstr("<n1:password>p&amp;&lt;&gt;&#39;&#34;t&lt;&amp;&gt;</n1:password>"));
  EXPECT_THAT(req.body, HasSubstr("<urn:client>app&lt;urn:x/&gt;&amp;&#39;</urn:client>"));
  EXPECT_THAT(req.body,
              HasSubstr("<n1:username>jo&amp;&lt;b&gt;&#34;x&#34;@example.com</n1:username>"));

  pugi::xml_document doc;
  // By default pugixml leaves the XML declaration out of the tree. Without parse_declaration the
  // first child would be the envelope, and version and encoding could not be checked.
  const auto parsed =
      doc.load_string(req.body.c_str(), pugi::parse_default | pugi::parse_declaration);
  ASSERT_TRUE(parsed) << parsed.description() << "\n" << req.body;
  const pugi::xml_node decl = doc.first_child();
  ASSERT_EQ(decl.type(), pugi::node_declaration);
  EXPECT_STREQ(decl.attribute("version").value(), "1.0");
  EXPECT_STREQ(decl.attribute("encoding").value(), "utf-8");

  // document_element passes over the declaration node that first_child returned above.
  const pugi::xml_node envelope = doc.document_element();
  EXPECT_STREQ(envelope.name(), "env:Envelope");
  // The attributes are collected in document order, and ElementsAre compares order and count too,
  // so an extra or moved namespace fails the test.
  std::vector<std::pair<std::string, std::string>> declared;
  for (const pugi::xml_attribute a : envelope.attributes())
    declared.emplace_back(a.name(), a.value());
  EXPECT_THAT(
      declared,
      ElementsAre(
          std::pair<std::string, std::string>{"xmlns:xsd", "http://www.w3.org/2001/XMLSchema"},
          std::pair<std::string, std::string>{"xmlns:xsi",
                                              "http://www.w3.org/2001/XMLSchema-instance"},
          std::pair<std::string, std::string>{"xmlns:env",
                                              "http://schemas.xmlsoap.org/soap/envelope/"},
          std::pair<std::string, std::string>{"xmlns:urn", "urn:partner.soap.sforce.com"}));

  std::vector<std::string> top;
  for (const pugi::xml_node n : envelope.children()) top.push_back(n.name());
  EXPECT_THAT(top, ElementsAre("env:Header", "env:Body"));

  // In pugixml a child that is not found gives an empty node, on which further calls do nothing. A
  // wrong path therefore shows up as an empty list in the comparison and not as a crash.
  const pugi::xml_node options = envelope.child("env:Header").child("urn:CallOptions");
  std::vector<std::pair<std::string, std::string>> optionValues;
  for (const pugi::xml_node n : options.children())
    optionValues.emplace_back(n.name(), n.text().get());
  EXPECT_THAT(optionValues,
              ElementsAre(std::pair<std::string, std::string>{"urn:client", clientID},
                          std::pair<std::string, std::string>{"urn:defaultNamespace", "sf"}));

  // The n1 prefix is declared on the login element itself and not on the envelope, so the
  // attribute is looked up here.
  const pugi::xml_node login = envelope.child("env:Body").child("n1:login");
  EXPECT_STREQ(login.attribute("xmlns:n1").value(), "urn:partner.soap.sforce.com");
  std::vector<std::pair<std::string, std::string>> loginValues;
  for (const pugi::xml_node n : login.children())
    loginValues.emplace_back(n.name(), n.text().get());
  EXPECT_THAT(loginValues,
              ElementsAre(std::pair<std::string, std::string>{"n1:username", user},
                          std::pair<std::string, std::string>{"n1:password", password + token}));
}

// Without a token the element holds the password alone, with no separator or blank left over.
TEST(LoginPasswordTest, EmptyTokenLeavesOnlyThePassword) {
  FakeSalesforce fake;
  fake.Answer(200, kLoginOK, "text/xml");
  auto client = NewClient(fake.url(), "cid", "51.0");
  ASSERT_TRUE(client->LoginPassword("u", "secret", ""));
  EXPECT_THAT(fake.requests().at(0).body, HasSubstr("<n1:password>secret</n1:password>"));
}

// Reads one request off a plain socket, to see its header lines in wire order.
std::string CaptureRawLoginRequest() {
  // The address starts zeroed, so the port is 0 and the system picks a free one. getsockname below
  // reads the chosen port back, and the client's address is built from it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the client exists, so a connection made before the thread reaches
  // accept waits in the queue and is not refused.
  EXPECT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

  std::string raw;
  // The thread fills raw by reference, so the main thread must not read it before the join.
  std::thread server([&] {
    const int conn = accept(listener, nullptr, nullptr);
    char buf[4096];
    // A request can arrive in several pieces, so reading goes on until the closing tag of the
    // envelope is in. End of stream or a read error stops the loop and leaves what has arrived for
    // the caller to check.
    while (raw.find("</env:Envelope>") == std::string::npos) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    // An empty 500 is enough to finish the exchange. The length of 0 tells the client that no body
    // follows, and the status makes the login fail, as the helper expects.
    const std::string answer =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n";
    EXPECT_EQ(write(conn, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    close(conn);
  });
  auto client = NewClient("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "c", "51.0");
  // The refusal writes diagnostic lines. The capture keeps them out of the test output, and its
  // text is dropped.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(client->LoginPassword("u", "p", "t"));
  testing::internal::GetCapturedStderr();
  // The join has to come before the return: raw is complete only then, and destroying a thread
  // that is still joinable would end the program.
  server.join();
  close(listener);
  return raw;
}

TEST(LoginPasswordTest, HeadersTravelInOrderAsSeparateLines) {
  const std::string raw = CaptureRawLoginRequest();
  // Each search text ends in the line break, so a match means that the value ends there. charset
  // has to be a header line of its own and not a parameter of Content-Type.
  const size_t type = raw.find("Content-Type: text/xml\r\n");
  const size_t charset = raw.find("charset: UTF-8\r\n");
  const size_t action = raw.find("SOAPAction: login\r\n");
  // The presence checks have to come first. A header that is not found gives npos, the largest
  // size_t, so the order checks below would still pass if only SOAPAction were missing.
  ASSERT_NE(type, std::string::npos) << raw;
  ASSERT_NE(charset, std::string::npos) << raw;
  ASSERT_NE(action, std::string::npos) << raw;
  EXPECT_LT(type, charset);
  EXPECT_LT(charset, action);
  EXPECT_THAT(raw, Not(HasSubstr("Authorization")));
}

TEST(LoginPasswordTest, SuccessStoresSessionInstanceAndUser) {
  FakeSalesforce fake;
  fake.Answer(200, kLoginOK, "text/xml");
  auto client = NewClient(fake.url(), "cid", "51.0");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(client->LoginPassword("u", "p", "t"));
  // A successful login is silent; the diagnostic lines belong to failures.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(client->SessionID(), "00D5e!AQ4AQSecretSession");
  EXPECT_EQ(client->InstanceURL(), "https://acme.my.salesforce.com:8443");
  EXPECT_EQ(client->user.id, "0055e000001XyZQ");
  EXPECT_EQ(client->user.name, "jo@example.com.prod");
  EXPECT_EQ(client->user.email, "jo@example.com");
  EXPECT_EQ(client->user.fullName, "Jo & Co");
}

// An answer without sessionId still counts as a login, so success is no proof of a session. The
// check comes later: Query returns ErrAuthentication without sending anything. The e prefix with
// its own namespace shows that the envelope is accepted without the usual SOAP names.
TEST(LoginPasswordTest, MissingSessionIdStillLogsInButQueryRefuses) {
  FakeSalesforce fake;
  fake.Answer(200, R"(<e:Envelope xmlns:e="urn:x"><e:Body><loginResponse><result>
      <serverUrl>https://acme.my.salesforce.com/services/Soap/u/51.0</serverUrl>
      </result></loginResponse></e:Body></e:Envelope>)",
              "text/xml");
  auto client = NewClient(fake.url(), "cid", "51.0");
  ASSERT_TRUE(client->LoginPassword("u", "p", "t"));
  EXPECT_EQ(client->SessionID(), "");
  EXPECT_EQ(client->InstanceURL(), "https://acme.my.salesforce.com");

  testing::internal::CaptureStderr();
  auto result = client->Query("SELECT Id FROM Account");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "authentication failure");
  EXPECT_EQ(result.error().message, ErrAuthentication.message);
  EXPECT_EQ(fake.requests().size(), 1u);  // the login only
}

// Status 200 does not help when the body cannot be decoded. The first row is well-formed XML with
// the wrong root element, and its sessionId must not be kept. Nothing goes to stderr, since the
// exchange itself went well.
TEST(LoginPasswordTest, UndecodableSuccessAnswersFail) {
  const struct {
    const char* body;
    const char* error;
  } cases[] = {
      {R"(<loginResponse><result><sessionId>s</sessionId></result></loginResponse>)",
       "error occurred parsing login response: expected element type <Envelope> but have "
       "<loginResponse>"},
      {"not xml at all", "error occurred parsing login response: "},
      {"", "error occurred parsing login response: "},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.Answer(200, c.body, "text/xml");
    auto client = NewClient(fake.url(), "cid", "51.0");
    testing::internal::CaptureStderr();
    const auto err = client->LoginPassword("u", "p", "t");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(err) << c.body;
    EXPECT_THAT(err.error().message, testing::StartsWith(c.error)) << c.body;
    EXPECT_EQ(client->SessionID(), "");
    EXPECT_EQ(client->InstanceURL(), "");
  }
}

// A serverUrl that cannot be parsed does not fail the login. The client takes the answer, and
// InstanceURL holds the fixed text that parseHost returns for such input.
TEST(LoginPasswordTest, UnparsableServerAddressBecomesMarkerText) {
  FakeSalesforce fake;
  fake.Answer(200, R"(<Envelope><Body><loginResponse><result><serverUrl>not an address</serverUrl>
      <sessionId>s</sessionId></result></loginResponse></Body></Envelope>)",
              "text/xml");
  auto client = NewClient(fake.url(), "cid", "51.0");
  ASSERT_TRUE(client->LoginPassword("u", "p", "t"));
  EXPECT_EQ(client->InstanceURL(), "Failed to parse URL input");
}

TEST(LoginPasswordTest, RefusedLoginsWriteTwoLinesAndDecodeTheBody) {
  // One line each, so that the body line can be compared whole.
  const char fault[] =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"><soapenv:Body>)"
      R"(<soapenv:Fault><faultcode>INVALID_LOGIN</faultcode><faultstring>INVALID_LOGIN: Invalid username, password, security token; or user locked out.</faultstring></soapenv:Fault>)"
      R"(</soapenv:Body></soapenv:Envelope>)";
  const char loginOK[] = R"(<Envelope><Body><loginResponse><result><sessionId>s</sessionId>)"
                         R"(</result></loginResponse></Body></Envelope>)";
  // The error text depends on the body as well as the status. An envelope is read as a fault, so
  // the 201 row, which holds a login and no fault, gives an empty message and code. A body that is
  // not XML becomes the error text itself, and an empty body gives an empty text, so failure must
  // be read from the result and not from the message.
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {500, fault,
       "[crmkit] Error. http code: 500 Error Message:  INVALID_LOGIN: Invalid username, password, "
       "security token; or user locked out. Error Code: INVALID_LOGIN"},
      {500, "", ""},
      {201, loginOK, "[crmkit] Error. http code: 201 Error Message:   Error Code: "},
      {403, "Forbidden", "Forbidden"},
  };
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.Answer(c.status, c.body, "text/xml");
    auto client = NewClient(fake.url(), "cid", "51.0");
    testing::internal::CaptureStderr();
    const auto err = client->LoginPassword("user", "pa55word", "TOKEN123");
    const std::string captured = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err) << c.status;
    EXPECT_EQ(err.error().message, c.error);
    // The status line comes first and the body line second. A body that quotes no secret is
    // written unchanged.
    EXPECT_THAT(DiagLines(captured),
                ElementsAre("[crmkit] request failed, " + std::to_string(c.status),
                            "[crmkit] Failed resp.body:  " + c.body));
    EXPECT_THAT(captured, Not(HasSubstr("pa55word")));
    EXPECT_THAT(captured, Not(HasSubstr("TOKEN123")));
    EXPECT_EQ(client->SessionID(), "");
  }
}

// A secret has to be masked in two spellings. The password pa5&5word! stands with an entity in the
// body line and decoded in the error text, so replacing just one form would leave the other
// readable.
TEST(LoginPasswordTest, AFaultThatQuotesThePasswordOrTokenShowsAMarkInstead) {
  const struct {
    const char* name;
    std::string quoted;  // what the fault quotes of the request
  } cases[] = {
      // The body line shows it escaped, the error text as the fault reads.
      {"password and token as the envelope sent them", "pa5&amp;5word!TOKEN123"},
      {"password alone", "pa5&amp;5word!"},
      {"token alone", "TOKEN123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    fake.Answer(500, SoapFault("sf:INVALID_LOGIN", "INVALID_LOGIN: bad credentials " + c.quoted),
                "text/xml");
    auto client = NewClient(fake.url(), "cid", "51.0");
    testing::internal::CaptureStderr();
    const auto err = client->LoginPassword("user", "pa5&5word!", "TOKEN123");
    const std::string captured = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err);
    for (const std::string& text : {captured, err.error().message}) {
      // The fragment 5word follows the ampersand and reads the same in both spellings, so one
      // search finds the password in either text.
      EXPECT_THAT(text, Not(HasSubstr("5word"))) << text;
      EXPECT_THAT(text, Not(HasSubstr("TOKEN123"))) << text;
      EXPECT_THAT(text, HasSubstr("bad credentials ***")) << text;
    }
  }
}

// SaysSOAPLoginDisabled judges the returned error text, so it needs no fault around the words, as
// the last row shows. The rows that count as switched off name login() with its parentheses; a
// message that a user's login is disabled does not count.
TEST(LoginPasswordTest, OnlyAFaultThatSaysTheLoginCallIsOffSaysSo) {
  const struct {
    const char* name;
    std::string body;
    bool disabled;
  } cases[] = {
      {"retired",
       SoapFault("sf:INVALID_OPERATION",
                 "INVALID_OPERATION: login() endpoint has been deactivated"),
       true},
      {"switched off in a new org",
       SoapFault("sf:INVALID_OPERATION",
                 "INVALID_OPERATION: SOAP API login() is disabled by "
                 "default in this org."),
       true},
      {"refused credentials",
       SoapFault("sf:INVALID_LOGIN",
                 "INVALID_LOGIN: Invalid username, password, security token; or user locked out."),
       false},
      // The whole API is off: no other login would help either.
      {"API off for the org",
       SoapFault("sf:API_DISABLED_FOR_ORG",
                 "API_DISABLED_FOR_ORG: API is not enabled for this Organization or Partner"),
       false},
      {"a user whose login is disabled",
       SoapFault("sf:INVALID_LOGIN", "INVALID_LOGIN: the user's login is disabled"), false},
      {"not XML", "login() endpoint has been deactivated", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSalesforce fake;
    fake.Answer(500, c.body, "text/xml");
    auto client = NewClient(fake.url(), "cid", "51.0");
    testing::internal::CaptureStderr();
    const auto err = client->LoginPassword("user", "pa55word", "TOKEN123");
    // The text is not compared here, but the call is needed to end this capture before the next
    // round starts another.
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err);
    EXPECT_EQ(SaysSOAPLoginDisabled(err.error().message), c.disabled) << err.error().message;
  }
}

TEST(LoginPasswordTest, AnswersCutShort) {
  // A cut 200 answer is a failed read; a cut refusal still shows what arrived.
  const struct {
    int status;
    std::string head;
    std::vector<std::string> lines;
    std::string error;  // prefix
  } cases[] = {
      {200,
       "<Envelope><Body><loginResponse><result><sessionId>s</sessionId>",
       {},
       "error occurred reading response data: Post \""},
      {500,
       "Service down",
       {"[crmkit] request failed, 500", "[crmkit] Failed resp.body:  Service down"},
       "Service down"},
  };
  // The 200 row had already delivered a sessionId when the answer broke off, yet SessionID must
  // stay empty: the failed read ends the login. That row writes no line, while the refusal writes
  // its usual two.
  for (const auto& c : cases) {
    FakeSalesforce fake;
    fake.AnswerCutShort(c.status, c.head);
    auto client = NewClient(fake.url(), "cid", "51.0");
    testing::internal::CaptureStderr();
    const auto err = client->LoginPassword("u", "p", "t");
    EXPECT_EQ(DiagLines(testing::internal::GetCapturedStderr()), c.lines) << c.status;
    ASSERT_FALSE(err) << c.status;
    EXPECT_THAT(err.error().message, testing::StartsWith(c.error)) << c.status;
    // For the 200 row just the start of the message is fixed, since the details of the failed read
    // follow it. For the refusal the whole message is the part of the body that arrived.
    if (c.status != 200) {
      EXPECT_EQ(err.error().message, c.error);
    }
    EXPECT_EQ(client->SessionID(), "");
  }
}

TEST(LoginPasswordTest, TransportFailuresNameTheirStep) {
  // A port that was open a moment ago and is now closed refuses the connection.
  std::string closedURL;
  {
    FakeSalesforce fake;
    closedURL = fake.url();
  }
  // The rows fail at different steps: the closed port when the request is submitted, the ftp
  // address already when it is created. In both, stderr gets a single line made of the prefix and
  // the returned message; there are no status or body lines because no response came.
  const struct {
    std::string base;
    std::string line;
  } cases[] = {
      {closedURL, "[crmkit] error occurred submitting request, "},
      {"ftp://login.example.com", "[crmkit] error occurred creating request, "},
  };
  for (const auto& c : cases) {
    auto client = NewClient(c.base, "cid", "51.0");
    testing::internal::CaptureStderr();
    const auto err = client->LoginPassword("u", "pa55word", "t");
    const auto lines = DiagLines(testing::internal::GetCapturedStderr());
    ASSERT_FALSE(err) << c.base;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line + err.error().message);
    EXPECT_THAT(lines[0], Not(HasSubstr("pa55word")));
  }
}

}  // namespace
}  // namespace crmkit
