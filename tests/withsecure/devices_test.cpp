/*
 * Runs GetDevices against an in-process scripted server and checks both ends of the exchange: the
 * devices and error handed back, and the request targets the server recorded. page() builds the
 * JSON bodies, while ids() and targets() reduce results and requests to string lists that one
 * matcher can compare in order. Separate tests cover query encoding, the page limit and the body
 * size cap, and the parameterised suite runs a script of answers for each way a listing can end.
 * The answers have to be set before GetDevices is called, because the server hands them out as the
 * requests arrive.
 */
#include "withsecure/client.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <ostream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fake_api.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using withsecure::Device;
using withsecure_test::Answer;
using withsecure_test::WithFakeApi;

using DevicesTest = WithFakeApi;

// A page with devices named by `ids`; an absent anchor when `anchor` is null.
std::string page(std::vector<std::string> ids, const char* anchor) {
  std::string items;
  for (const std::string& id : ids) {
    // Still empty at the first id, so the comma goes between items only. With no ids the list
    // stays empty and page({}, "B") gives {"items":[],"nextAnchor":"B"}.
    if (!items.empty()) items += ',';
    // Doubled braces are fmt's escape for literal ones. The id goes in without JSON escaping, so
    // it must hold no quotes or backslashes.
    items += fmt::format(R"({{"id":"{}","name":"host-{}","subscription":{{"key":"K1"}}}})", id, id);
  }
  // A null anchor leaves the key out, while an empty string writes "nextAnchor":"". The cases
  // below test the two forms separately.
  if (anchor == nullptr) return fmt::format(R"({{"items":[{}]}})", items);
  return fmt::format(R"({{"items":[{}],"nextAnchor":"{}"}})", items, anchor);
}

std::vector<std::string> ids(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const Device& d : devices) out.push_back(d.ID);
  return out;
}

// Targets are compared in their encoded form, path and query together, so a change in escaping or
// parameter order shows up.
std::vector<std::string> targets(const withsecure_test::FakeApi& api) {
  std::vector<std::string> out;
  for (const auto& req : api.requests()) out.push_back(req.target);
  return out;
}

TEST_F(DevicesTest, FollowsAnchorsUntilALastPage) {
  // The first anchor mixes a space, a slash, a plus and a non-ASCII letter to exercise the
  // encoding. The empty second page must not end the listing, or d3 would be lost.
  api.answer({
      {200, page({"d1", "d2"}, "a 1/+é")},
      {200, page({}, "B")},  // an empty page that still carries an anchor
      {200, page({"d3"}, nullptr)},
  });
  // Sent raw, the ampersand in this ID would split the query into another parameter.
  auto [devices, err] = client.GetDevices("org 1/&");
  ASSERT_FALSE(err) << err->message;
  EXPECT_THAT(ids(devices), ElementsAre("d1", "d2", "d3"));
  EXPECT_EQ(devices[2].Name, "host-d3");
  EXPECT_EQ(devices[2].Subscription.Key, "K1");

  // A space becomes +, a literal plus %2B, and é its two UTF-8 bytes %C3%A9. The first request has
  // no anchor parameter; the later ones add it and repeat the limit and the organization.
  EXPECT_THAT(targets(api),
              ElementsAre("/devices/v1/devices?limit=200&organizationId=org+1%2F%26",
                          "/devices/v1/devices?anchor=a+1%2F%2B%C3%A9&limit=200&organizationId=org+"
                          "1%2F%26",
                          "/devices/v1/devices?anchor=B&limit=200&organizationId=org+1%2F%26"));
  for (const auto& req : api.requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok-123");
  }
}

TEST_F(DevicesTest, EmptyOrganizationIdIsSentEmpty) {
  api.answer({{200, page({}, nullptr)}});
  auto [devices, err] = client.GetDevices("");
  ASSERT_FALSE(err) << err->message;
  EXPECT_TRUE(devices.empty());
  // The parameter stays in the query with no value; it is neither dropped nor refused.
  EXPECT_THAT(targets(api), ElementsAre("/devices/v1/devices?limit=200&organizationId="));
}

TEST_F(DevicesTest, StopsAfterTenThousandPages) {
  // Page n links to page n + 1 with a fresh anchor, for ever.
  api.respond([](const httplib::Request& req, httplib::Response& res) {
    // The first request has no anchor and counts as page 1. It answers with ID "1" and anchor "2";
    // the request with anchor "2" then gets ID "2" and anchor "3".
    const int n = req.has_param("anchor") ? std::stoi(req.get_param_value("anchor")) : 1;
    res.set_content(page({std::to_string(n)}, std::to_string(n + 1).c_str()), "application/json");
  });
  // No anchor comes twice here, so the check for repeated anchors cannot end the run and the page
  // limit has to.
  auto [devices, err] = client.GetDevices("org");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "get on 'devices/v1/devices': more than 10000 pages");
  // Whatever came before the stop is kept, as for a repeated anchor; the
  // 10,000th page is the last one asked for.
  ASSERT_EQ(devices.size(), 10000u);
  EXPECT_EQ(devices.back().ID, "10000");
  EXPECT_EQ(api.requests().size(), 10000u);
}

TEST_F(DevicesTest, APagePastTheSizeCapFailsTheListing) {
  // page() writes the id twice, once inside the name, so the body comes to a little over twice the
  // cap.
  const std::string huge = page({std::string(platform::kMaxResponseBody, 'x')}, nullptr);
  api.respond([&huge](const httplib::Request& req, httplib::Response& res) {
    // A type the test server leaves uncompressed, which spares it the work.
    res.set_content(req.has_param("anchor") ? huge : page({"d1"}, "A"), "application/octet-stream");
  });
  auto [devices, err] = client.GetDevices("org");
  // The page that arrived before the oversized one is still returned beside the error.
  EXPECT_THAT(ids(devices), ElementsAre("d1"));
  ASSERT_TRUE(err);
  EXPECT_THAT(err->message, StartsWith("get on 'devices/v1/devices': error sending request: "));
  EXPECT_THAT(err->message, HasSubstr("response body exceeds the 32 MiB limit"));
}

// One script of answers and the outcome GetDevices must give for it.
struct ListingCase {
  const char* name;
  std::vector<Answer> answers;
  std::vector<std::string> devices;  // IDs returned
  std::string error;                 // exact text, or its start when it ends in "..."
  // Requests the server must have seen, which can be fewer than the scripted answers:
  // RepeatedAnchor scripts four and expects three.
  size_t requests;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest builds a new fixture for each case, so the server's script and its request count
// start afresh.
class Listings : public WithFakeApi, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(Listings, ReturnWhatCameBeforeTheEnd) {
  const ListingCase& c = GetParam();
  api.answer(c.answers);
  auto [devices, err] = client.GetDevices("org");
  EXPECT_EQ(ids(devices), c.devices);
  if (c.error.empty()) {
    EXPECT_FALSE(err) << err->message;
  } else if (!err) {
    // Reported without touching err->message, as there is no error to read, and the request count
    // below is still checked.
    ADD_FAILURE() << "no error";
  } else if (c.error.ends_with("...")) {
    // Cuts the three dots off and compares the rest as a prefix, for messages whose tail the case
    // leaves open.
    EXPECT_THAT(err->message, StartsWith(c.error.substr(0, c.error.size() - 3)));
  } else {
    EXPECT_EQ(err->message, c.error);
  }
  EXPECT_EQ(api.requests().size(), c.requests);
}

using V = std::vector<std::string>;

// A failing page adds none of its devices. In PageDoesNotDecode d2 is well formed but is dropped
// along with d3, and the d3 in the body of the 500 answer is ignored. A repeated anchor is
// different: the page carrying it decoded well, so its devices are kept and only the next request
// is withheld. RepeatedAnchor returns to A by way of B, so comparing with just the previous anchor
// would not catch it.
INSTANTIATE_TEST_SUITE_P(
    GetDevices, Listings,
    ::testing::Values(
        ListingCase{"EmptyAnchorEnds",
                    {{200, page({"d1"}, "A")}, {200, page({"d2"}, "")}},
                    V{"d1", "d2"},
                    "",
                    2},
        // Each page decodes into a fresh record, so the earlier anchor is gone.
        ListingCase{"AbsentAnchorEnds",
                    {{200, page({"d1"}, "A")}, {200, page({"d2"}, nullptr)}},
                    V{"d1", "d2"},
                    "",
                    2},
        ListingCase{
            "NullAnchorEnds",
            {{200, page({"d1"}, "A")}, {200, R"({"items":[{"id":"d2"}],"nextAnchor":null})"}},
            V{"d1", "d2"},
            "",
            2},
        ListingCase{"NullPageEnds", {{200, page({"d1"}, "A")}, {200, "null"}}, V{"d1"}, "", 2},
        ListingCase{"ThirdPageFails",
                    {{200, page({"d1"}, "A")}, {200, page({"d2"}, "B")}, {500, page({"d3"}, "")}},
                    V{"d1", "d2"},
                    "get on 'devices/v1/devices': error response status code: 500",
                    3},
        ListingCase{"PageDoesNotDecode",
                    {{200, page({"d1"}, "A")},
                     {200, R"({"items":[{"id":"d2"},{"id":"d3","ipAddresses":["10.0.0.1"]}]})"}},
                    V{"d1"},
                    "error decoding response from 'devices/v1/devices': cannot decode "
                    "\"items[1].ipAddresses\": expected text, found a list",
                    2},
        ListingCase{"EmptyInstantFailsThePage",
                    {{200, R"({"items":[{"id":"d1","registrationTimestamp":""}]})"}},
                    V{},
                    "error decoding response from 'devices/v1/devices': cannot decode "
                    "\"items[0].registrationTimestamp\": ...",
                    1},
        ListingCase{"RepeatedAnchor",
                    {{200, page({"d1"}, "A")},
                     {200, page({"d2"}, "B")},
                     {200, page({"d3"}, "A")},
                     {200, page({"d4"}, "")}},
                    V{"d1", "d2", "d3"},
                    "get on 'devices/v1/devices': repeated anchor 'A'",
                    3},
        ListingCase{"AnchorRepeatedAtOnce",
                    {{200, page({"d1"}, "A")}, {200, page({"d2"}, "A")}, {200, page({"d3"}, "")}},
                    V{"d1", "d2"},
                    "get on 'devices/v1/devices': repeated anchor 'A'",
                    2}),
    [](const auto& info) { return info.param.name; });

}  // namespace
