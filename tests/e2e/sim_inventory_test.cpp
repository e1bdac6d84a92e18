// What a test changes in the simulator between two runs of the job, as
// devices leave WithSecure, come back or change, and the counts that tell
// the org's reads from its writes.

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/json_pointer.h"
#include "e2e/sim_fixture.h"
#include "platform/form.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using e2e::DeviceChange;
using e2e::IdList;
using e2e::Json;
using e2e::kRest;

// Changes the simulator's inventory through its /_sim control addresses and checks the effect in
// the listings that WithSecure clients see, then checks the counters kept for Salesforce requests.
// Start has to come first: it logs in as a WithSecure client and keeps the bearer header that the
// listings send. The tests take a listing as a baseline, make a change, list again and compare by
// position, so they catch a wrong order as well as a wrong set. A reset has to bring back the
// generated inventory and set the counters to zero.
class SimInventoryTest : public e2e::InProcessSim {
 protected:
  void Start(std::vector<std::string> args) {
    StartSim(std::move(args));
    if (HasFatalFailure()) return;
    // The basic credentials stay on this local client, as the token request is the one call that
    // needs them. Later calls build new clients and send the bearer header.
    auto client = Client();
    client.set_basic_auth("demo-client", "demo-secret");
    auto token =
        client.Post("/as/token.oauth2", "grant_type=client_credentials&scope=connect.api.read",
                    "application/x-www-form-urlencoded");
    ASSERT_EQ(token->status, 200);
    bearer_ = {{"Authorization", "Bearer " + Json(token->body).Text("/access_token")}};
  }

  // The devices of the first organisation as WithSecure lists them, each as
  // its id, or its id and one member.
  std::vector<std::string> Listed(const char* member = nullptr) {
    // The inventory is read again on each call, so the first organisation is the one shown at that
    // moment and not one remembered from the start.
    const Json inventory(Client().Get("/_sim/inventory")->body);
    // An organisation id can hold a slash or a plus sign, so the query is form-encoded. No further
    // page is fetched: the limit of 200 is far above the six devices these tests generate for one
    // organisation at most.
    const platform::Params params{{"limit", {"200"}},
                                  {"organizationId", {inventory.Text("/organizations/0/id")}}};
    auto res = Client().Get("/devices/v1/devices?" + platform::EncodeForm(params), bearer_);
    EXPECT_EQ(res->status, 200);
    const Json page(res->body);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < page.Count("/items"); ++i) {
      const std::string at = fmt::format("/items/{}/", i);
      // With a member the entry reads "id value", so one comparison shows both which device it is
      // and what it holds.
      out.push_back(member == nullptr ? page.Text(at + "id")
                                      : page.Text(at + "id") + " " + page.Text(at + member));
    }
    return out;
  }

  // Returns just the status, since these tests judge a change by what the listings show
  // afterwards. Here what is the operation, the last part of the path.
  int Change(const std::string& what, const std::string& body) {
    return Client().Post("/_sim/devices/" + what, body, "application/json")->status;
  }

  httplib::Headers bearer_;
};

TEST_F(SimInventoryTest, RemovedDevicesLeaveTheListingAndComeBackToTheirPlace) {
  Start({"--orgs", "2", "--devices-per-org", "6"});
  // This first listing fixes the order that the later ones are compared with.
  const std::vector<std::string> all = Listed();
  ASSERT_EQ(all.size(), 6u);
  // One list serves both the removal and the restore below. Positions 1 and 4 are not neighbours,
  // so a device put back in the wrong place would show.
  const std::string removed = IdList({all[1], all[4]});

  ASSERT_EQ(Change("remove", removed), 204);
  EXPECT_THAT(Listed(), ElementsAre(all[0], all[2], all[3], all[5]));
  // The inventory shown is the one served.
  EXPECT_EQ(Json(Client().Get("/_sim/inventory")->body).Count("/devices"), 10u);

  // An unknown id among known ones changes nothing.
  EXPECT_EQ(Change("restore", IdList({all[1], "nope"})), 404);
  // Still four: all[1] was a known id in the refused request, yet it was not restored, so a
  // request applies as a whole or not at all.
  EXPECT_EQ(Listed().size(), 4u);
  // An empty body, an object, a list holding a number and a bare string are each malformed and get
  // 400, while a well-formed list with an unknown id gets 404.
  for (const char* malformed : {"", "{}", R"([1])", R"("id")"})
    EXPECT_EQ(Change("remove", malformed), 400) << malformed;

  ASSERT_EQ(Change("restore", removed), 204);
  // The restored devices return to positions 1 and 4 and are not appended at the end.
  EXPECT_THAT(Listed(), ElementsAreArray(all));
}

TEST_F(SimInventoryTest, RemovedOrganizationsLeaveTheirListingAndComeBack) {
  Start({"--orgs", "3", "--devices-per-org", "2"});
  // Reads the listing through the service itself, not the control address. The limit of 1000 keeps
  // the three organisations on one page.
  const auto organizations = [&] {
    auto res = Client().Get("/organizations/v1/organizations?limit=1000", bearer_);
    EXPECT_EQ(res->status, 200);
    const Json page(res->body);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < page.Count("/items"); ++i)
      ids.push_back(page.Text(fmt::format("/items/{}/id", i)));
    return ids;
  };
  const std::vector<std::string> all = organizations();
  ASSERT_EQ(all.size(), 3u);
  // Passes the ids in a JSON body, so characters that are special in a URL need no escaping here.
  const auto change = [&](const std::string& what, const std::vector<std::string>& ids) {
    return Client().Post("/_sim/organizations/" + what, IdList(ids), "application/json")->status;
  };

  // The third one's id holds a slash, a plus sign and non-ASCII letters.
  ASSERT_EQ(change("remove", {all[2]}), 204);
  EXPECT_THAT(organizations(), ElementsAre(all[0], all[1]));
  const Json shown(Client().Get("/_sim/inventory")->body);
  EXPECT_EQ(shown.Count("/organizations"), 2u);
  // Removing an organisation takes its devices along: three with two devices each make 6, and 4
  // remain.
  EXPECT_EQ(shown.Count("/devices"), 4u);
  EXPECT_EQ(change("remove", {"nope"}), 404);

  ASSERT_EQ(change("restore", {all[2]}), 204);
  EXPECT_THAT(organizations(), ElementsAreArray(all));
  EXPECT_EQ(Json(Client().Get("/_sim/inventory")->body).Count("/devices"), 6u);
  // Organisations can be removed and restored but not changed, so this operation is not found.
  EXPECT_EQ(Client().Post("/_sim/organizations/change", "{}", "application/json")->status, 404);
}

TEST_F(SimInventoryTest, AChangedDeviceServesItsNewMembersWhereTheOldOnesWere) {
  Start({"--orgs", "1", "--devices-per-org", "3"});
  const std::vector<std::string> ids = Listed();
  const std::vector<std::string> names = Listed("name");
  // The new members cover an empty string, a null, a plain value and a nested object that the
  // device did not have, each checked below.
  ASSERT_EQ(Change("change", DeviceChange(ids[1], R"({"serialNumber":"","os":null,)"
                                                  R"("name":"PC-NOUVEAU","extra":{"a":1}})")),
            204);
  // The changed device keeps its id and its place between its neighbours, and the entries around
  // it are untouched.
  EXPECT_THAT(Listed("name"), ElementsAre(names[0], ids[1] + " PC-NOUVEAU", names[2]));
  const Json inventory(Client().Get("/_sim/inventory")->body);
  EXPECT_EQ(inventory.Text("/devices/1/serialNumber"), "");
  // Setting os to null replaces the whole object, so the name inside it is gone too.
  EXPECT_FALSE(inventory.Has("/devices/1/os/name"));
  EXPECT_EQ(inventory.Int("/devices/1/extra/a"), 1);
  EXPECT_EQ(inventory.Text("/devices/1/company/name"), inventory.Text("/organizations/0/name"));

  // A device's id and company cannot be set, the new members have to form an object, and the
  // request has to name a device.
  for (const std::string& refused :
       {DeviceChange(ids[1], R"({"id":"other"})"), DeviceChange(ids[1], R"({"company":{}})"),
        DeviceChange(ids[1], "[]"), std::string(R"({"set":{}})")}) {
    EXPECT_EQ(Change("change", refused), 400) << refused;
  }
  EXPECT_EQ(Change("change", R"({"id":"nope","set":{}})"), 404);
  EXPECT_EQ(Change("rename", "[]"), 404);

  // A reset serves the inventory as generated again.
  ASSERT_EQ(Change("remove", IdList({ids[0]})), 204);
  // Both the rename above and the removal just made have to be undone. The bearer token is still
  // accepted afterwards, as the listing below uses it.
  ASSERT_EQ(Client().Post("/_sim/reset", "", "text/plain")->status, 204);
  EXPECT_THAT(Listed("name"), ElementsAreArray(names));
}

TEST_F(SimInventoryTest, CountsTellWriteRequestsAndTheRecordsTheyWroteFromReads) {
  // The option makes the simulator refuse a record whose Produit__c is REFUSED, which gives the
  // batches below one failing record each.
  Start({"--orgs", "1", "--devices-per-org", "1", "--refuse",
         "Software_WithSecure__c.Produit__c=REFUSED"});
  const httplib::Headers session = {{"Authorization", "Bearer " + sim_.DemoSession()}};
  // The pair holds write requests first and records written second; the two drift apart as soon as
  // a batch carries several records or is rolled back.
  const auto counts = [&] {
    const Json json(Client().Get("/_sim/counts")->body);
    return std::pair(json.Int("/salesforceWrites"), json.Int("/recordsWritten"));
  };
  // The seeded Atera assets are not the job's writes.
  EXPECT_EQ(counts(), std::pair(0L, 0L));
  ASSERT_EQ(Client().Get(QueryTarget("SELECT Id FROM Asset_Atera__c"), session)->status, 200);
  // Describing an object is a read as well and must leave both counters alone.
  ASSERT_EQ(
      Client().Get(std::string(kRest) + "/sobjects/Asset_WithSecure__c/describe", session)->status,
      200);
  EXPECT_EQ(counts(), std::pair(0L, 0L));

  const std::string collection = std::string(kRest) + "/composite/sobjects";
  const auto licences = [](bool allOrNone) {
    // The refused record stands between two good ones. The flag is also written into the external
    // ids, "Afalse" and "Bfalse" and then "Atrue" and "Btrue", so the second batch does not repeat
    // ids stored by the first.
    return fmt::format(
        R"({{"allOrNone":{},"records":[)"
        R"({{"attributes":{{"type":"Software_WithSecure__c"}},"ExternalID__c":"A{}"}},)"
        R"({{"attributes":{{"type":"Software_WithSecure__c"}},"Produit__c":"REFUSED"}},)"
        R"({{"attributes":{{"type":"Software_WithSecure__c"}},"ExternalID__c":"B{}"}}]}})",
        allOrNone, allOrNone, allOrNone);
  };
  ASSERT_EQ(Client().Post(collection, session, licences(false), "application/json")->status, 200);
  EXPECT_EQ(counts(), std::pair(1L, 2L));  // one request, two records written
  // A request rolled back wrote nothing that stands.
  ASSERT_EQ(Client().Post(collection, session, licences(true), "application/json")->status, 200);
  // With allOrNone the refused record undoes the two good ones, so the request count rises to 2
  // while the record count stays at 2. The answer is still 200.
  EXPECT_EQ(counts(), std::pair(2L, 2L));
  ASSERT_EQ(Client()
                .Patch(std::string(kRest) + "/sobjects/Asset_WithSecure__c/ExternalID__c/D1",
                       session, R"({"Model__c":"X"})", "application/json")
                ->status,
            201);
  // An upsert of a single record counts as one request and one record.
  EXPECT_EQ(counts(), std::pair(3L, 3L));

  ASSERT_EQ(Client().Post("/_sim/reset", "", "text/plain")->status, 204);
  EXPECT_EQ(counts(), std::pair(0L, 0L));
}

}  // namespace
