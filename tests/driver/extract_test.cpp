// Building the licence table and the asset list from one organisation's
// devices, page by page.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/timestamp.h"
#include "sync.h"

namespace {

using orvansync::AssetOf;
using orvansync::extractLicences;
using orvansync::Inventory;
using salesforce::Asset;
using salesforce::Licence;
using withsecure::Device;

// The name is derived from the identifier, so "d1" gives "host-d1". Fields not set here keep the
// defaults of Device.
Device Dev(std::string id, std::string key, std::string company = "Acme",
           std::string product = "Elements EPP") {
  Device d;
  d.ID = std::move(id);
  // Reads d.ID and not id, which the line above has already moved from.
  d.Name = "host-" + d.ID;
  d.Subscription.Key = std::move(key);
  d.Subscription.Name = std::move(product);
  d.Company.Name = std::move(company);
  return d;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
// function that returns one. A text that fails to parse marks the test as failed and yields a
// default Timestamp, so the caller still runs on.
platform::Timestamp At(std::string_view text) {
  auto t = platform::ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(platform::Timestamp{});
}

// Keeps the order of the list, so a match with ElementsAre checks the order of the assets as well
// as which ones are there.
std::vector<std::string> ExternalIDs(const std::vector<Asset>& assets) {
  std::vector<std::string> ids;
  for (const Asset& a : assets) ids.push_back(a.ExternalID);
  return ids;
}

// KEY-A is shared by d1, d3 and d5, so it has quantity 3 and takes "Acme" and "EPP" from d1. The
// two devices with an empty key are not dropped: d4 and d6 form one licence under the key "",
// named by d4.
TEST(ExtractLicences, OneLicencePerKeyNamedByItsFirstDevice) {
  // Later devices of a key carry other names; only the first one counts.
  const std::vector<Device> devices = {
      Dev("d1", "KEY-A", "Acme", "EPP"),       Dev("d2", "KEY-B", "Acme", "EDR"),
      Dev("d3", "KEY-A", "Acme Ltd", "EPP+"),  Dev("d4", "", "Acme", "Unkeyed"),
      Dev("d5", "KEY-A", "Other", "Whatever"), Dev("d6", "", "Other", "Unkeyed 2"),
  };

  const auto licences = extractLicences(devices);

  // The size rules out extra licences, since the loop only looks up the three expected keys.
  ASSERT_EQ(licences.size(), 3u);
  struct Want {
    std::string key, organization, produit;
    std::int64_t quantite;
  };
  for (const Want& want : std::vector<Want>{
           {"KEY-A", "Acme", "EPP", 3}, {"KEY-B", "Acme", "EDR", 1}, {"", "Acme", "Unkeyed", 2}}) {
    SCOPED_TRACE("key '" + want.key + "'");
    // Stops here when the key is missing, because at() on the next line needs it to be present.
    ASSERT_TRUE(licences.contains(want.key));
    const Licence& l = licences.at(want.key);
    EXPECT_EQ(l.ExternalID, want.key);
    EXPECT_EQ(l.OrganizationName, want.organization);
    EXPECT_EQ(l.Produit, want.produit);
    EXPECT_EQ(l.Quantite, want.quantite);
    // Extraction leaves the record identifier and the account empty; the licence ID is filled in
    // later, as the linking tests do by hand.
    EXPECT_EQ(l.ID, "");
    EXPECT_EQ(l.Account, "");
  }
}

TEST(ExtractLicences, NoDevicesNoLicences) { EXPECT_TRUE(extractLicences({}).empty()); }

// Gives the source fields distinct, recognisable values, so that one copied into the wrong asset
// field shows up as a mismatch.
TEST(ExtractAssets, MapsEveryFieldOfTheDevice) {
  Device d = Dev("dev-7", "KEY-A");
  d.Type = "computer";
  d.Name = "PC-Compta ";  // copied as is, trailing blank included
  d.ComputerModel = "Latitude 5420";
  d.SerialNumber = "SN-77";
  d.IPAddresses = "10.0.0.5,192.168.1.5";
  d.PublicIPAddress = "203.0.113.7";
  d.MacAddresses = "AA:BB:CC:DD:EE:FF";
  d.LastUser = "ACME\\jo";
  d.ProtectionStatus = "protected";
  d.ProtectionStatusOverview = "allOk";
  d.Os.Name = "Windows 11";
  d.Os.Version = "10.0.22631";
  d.ClientVersion = "24.1";
  d.StatusUpdateTimestamp = At("2024-03-05T14:07:09.5+02:00");
  d.RegistrationTimestamp = At("2021-11-30T23:59:59-05:30");
  Inventory inventory;
  inventory.Add({d});
  // Plays the part of a push that gave the licence its identifier. It must come after Add, which
  // creates the KEY-A entry, and before LinkLicences, which copies the identifier into the assets.
  inventory.licences["KEY-A"].ID = "a0X5e000001";

  inventory.LinkLicences();

  ASSERT_EQ(inventory.assets.size(), 1u);
  const Asset& a = inventory.assets[0];
  EXPECT_EQ(a.ID, "");
  EXPECT_EQ(a.ExternalID, "dev-7");
  // The link holds the identifier of the licence record, not the subscription key.
  EXPECT_EQ(a.Licence, "a0X5e000001");
  // Neither Add nor LinkLicences fills this link.
  EXPECT_EQ(a.AssetAtera, "");
  EXPECT_EQ(a.Type, "computer");
  EXPECT_EQ(a.Hostname, "PC-Compta ");
  EXPECT_EQ(a.Model, "Latitude 5420");
  EXPECT_EQ(a.SerialNumber, "SN-77");
  EXPECT_EQ(a.IPAddress, "10.0.0.5,192.168.1.5");
  EXPECT_EQ(a.PublicAddress, "203.0.113.7");
  EXPECT_EQ(a.MACAddress, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(a.LastUser, "ACME\\jo");
  EXPECT_EQ(a.ProtectionStatus, "protected");
  EXPECT_EQ(a.OS, "Windows 11 10.0.22631");
  EXPECT_EQ(a.Version, "24.1");
  // The instants keep the offsets they were written with.
  EXPECT_EQ(a.LastContactDate, d.StatusUpdateTimestamp);
  // Offsets are seconds east of UTC: +02:00 is 7200 and -05:30 is -19800, with the minutes
  // carrying the sign of the hours.
  EXPECT_EQ(a.LastContactDate.offset, 2 * 3600);
  EXPECT_EQ(a.RegistrationDate, d.RegistrationTimestamp);
  EXPECT_EQ(a.RegistrationDate.offset, -(5 * 3600 + 30 * 60));
}

// The blank between name and version is not conditional: with either part empty it stays, and with
// both empty the result is a single blank.
TEST(ExtractAssets, OsAlwaysHasTheBlank) {
  struct Case {
    std::string name, version, want;
  };
  for (const Case& c : std::vector<Case>{{"Windows", "11", "Windows 11"},
                                         {"Windows", "", "Windows "},
                                         {"", "11", " 11"},
                                         {"", "", " "}}) {
    Device d = Dev("d1", "K");
    d.Os.Name = c.name;
    d.Os.Version = c.version;
    EXPECT_EQ(AssetOf(d).OS, c.want) << "name '" << c.name << "' version '" << c.version << "'";
  }
}

// Key B occurs on both pages, so its count must add up across Add calls: d1 and d3 give 2. The
// product stays "EPP" from d1, although d3 on the second page says "EDR".
TEST(ExtractAssets, OneAssetPerDeviceInListOrderWithItsOwnLicenceOverPages) {
  const std::vector<Device> first = {Dev("d1", "B", "Acme", "EPP"), Dev("d2", "A")};
  const std::vector<Device> second = {Dev("d3", "B", "Other", "EDR"), Dev("d4", "")};
  Inventory inventory;
  inventory.Add(first);
  inventory.Add(second);
  // The first device of a key names its licence, whatever its page.
  EXPECT_EQ(inventory.licences.at("B").Quantite, 2);
  EXPECT_EQ(inventory.licences.at("B").Produit, "EPP");
  inventory.licences["A"].ID = "lic-A";
  inventory.licences["B"].ID = "lic-B";
  // The unkeyed licence's push failed: its ID stayed empty.

  inventory.LinkLicences();

  // Assets follow the order of the devices within a page and of the Add calls.
  EXPECT_THAT(ExternalIDs(inventory.assets), testing::ElementsAre("d1", "d2", "d3", "d4"));
  std::vector<std::string> links;
  for (const Asset& a : inventory.assets) links.push_back(a.Licence);
  // d1 and d3 share lic-B. The link of d4 is empty because the licence under the key "" has no
  // identifier, yet the asset itself stays in the list.
  EXPECT_THAT(links, testing::ElementsAre("lic-B", "lic-A", "lic-B", ""));
}

TEST(ExtractAssets, NoDevicesNoAssets) {
  Inventory inventory;
  // An empty page must add neither an asset nor a licence, and linking must cope with having
  // nothing to link.
  inventory.Add({});
  inventory.LinkLicences();
  EXPECT_TRUE(inventory.assets.empty());
  EXPECT_TRUE(inventory.licences.empty());
}

}  // namespace
