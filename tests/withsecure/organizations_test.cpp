/*
 * Checks that GetOrganizations makes one request for up to 1000 items and refuses a full page
 * instead of following its anchor. The tests script the bodies, call the client and compare the
 * value and error of the result, along with the recorded requests where their form or number
 * matters. Answers are used up in order, so repeated calls in a test must match its script.
 */
#include "withsecure/client.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fake_api.h"

namespace {

using ::testing::StartsWith;
using withsecure::Organization;
using withsecure_test::WithFakeApi;

using OrganizationsTest = WithFakeApi;

// IDs run from org-0 to org-(count - 1). The anchor is present whatever the count, so the test
// with 999 items also shows that an anchor alone does not cause a refusal.
std::string listing(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i > 0) items += ',';
    items += fmt::format(R"({{"id":"org-{}","name":"Org {}","type":"company"}})", i, i);
  }
  return fmt::format(R"({{"items":[{}],"anchor":"next-page"}})", items);
}

TEST_F(OrganizationsTest, AsksForOnePageOf1000) {
  // The unknown member "extra" is skipped, keys match in upper case too, and the absent type of
  // the second entry reads as an empty string.
  api.answer({{200, R"({"items":[{"id":"o1","name":"Acme","type":"company","extra":{"x":[1]}},)"
                    R"({"ID":"o2","NAME":"Beta"}]})"}});
  auto [orgs, err] = client.GetOrganizations();
  ASSERT_FALSE(err) << err->message;
  EXPECT_EQ(orgs, (std::vector<Organization>{{"o1", "Acme", "company"}, {"o2", "Beta", ""}}));

  const auto seen = api.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/organizations/v1/organizations?limit=1000");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
}

TEST_F(OrganizationsTest, AFullPageIsRefused) {
  // The two sides of the limit: 999 items are accepted, 1000 are refused.
  api.answer({{200, listing(999)}, {200, listing(1000)}});

  auto got = client.GetOrganizations();
  ASSERT_FALSE(got.error) << got.error->message;
  ASSERT_EQ(got.value.size(), 999u);
  EXPECT_EQ(got.value.front().ID, "org-0");
  EXPECT_EQ(got.value.back().ID, "org-998");

  got = client.GetOrganizations();
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->message, "more than 1000 organizations, pagination not implemented");
  EXPECT_TRUE(got.value.empty());
  // The anchor of the full page is never followed.
  EXPECT_EQ(api.requests().size(), 2u);
}

TEST_F(OrganizationsTest, NoItemsIsAnEmptyList) {
  // An empty list, a null list, no list, and a null body with or without blanks around it all
  // count as success.
  const std::vector<std::string> bodies = {R"({"items":[]})", R"({"items":null})", "{}", "null",
                                           " null \n"};
  std::vector<withsecure_test::Answer> answers;
  // One answer per body in the same order, so the body named in a failure below is the one that
  // was served.
  for (const std::string& body : bodies) answers.push_back({200, body});
  api.answer(answers);
  for (const std::string& body : bodies) {
    auto [orgs, err] = client.GetOrganizations();
    EXPECT_FALSE(err) << body << ": " << err->message;
    EXPECT_TRUE(orgs.empty()) << body;
  }
}

TEST_F(OrganizationsTest, FailuresCarryThePath) {
  // The answers fail in turn by status, by the type of a member, and by a second JSON value after
  // a complete one.
  api.answer({{401, "{}"}, {200, R"({"items":[{"id":7}]})"}, {200, R"({"items":[]} [])"}});

  auto got = client.GetOrganizations();
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->message,
            "get on 'organizations/v1/organizations': error response status code: 401");

  got = client.GetOrganizations();
  ASSERT_TRUE(got.error);
  // The message gives the position of the bad value inside the body as well as the path asked for.
  EXPECT_EQ(got.error->message,
            "error decoding response from 'organizations/v1/organizations': "
            "cannot decode \"items[0].id\": expected text, found an integer");
  EXPECT_TRUE(got.value.empty());

  got = client.GetOrganizations();
  ASSERT_TRUE(got.error);
  EXPECT_THAT(got.error->message,
              StartsWith("error decoding response from 'organizations/v1/organizations': "));
}

}  // namespace
