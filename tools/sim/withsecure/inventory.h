#pragma once

// The WithSecure inventory the simulator serves, and the Atera assets the
// organisation already holds, generated from a seed so that every run with the
// same options sees the same data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct GeneratorOptions {
  int orgs = 3;
  int devicesPerOrg = 25;
  std::uint64_t seed = 1;
};

struct OrganizationData {
  std::string id;
  std::string name;
  std::string json;    // one element of "items"
  bool listed = true;  // an organisation taken out of the listing keeps its place
};

struct DeviceData {
  std::string id;
  std::string organizationId;
  std::string serialNumber;
  std::string json;    // one element of "items"
  bool listed = true;  // a device taken out of the listing keeps its place
};

// An "Asset_Atera__c" record to seed.
struct AteraData {
  std::string name;
  std::string serialNumber;
  std::string customer;
};

struct Inventory {
  std::vector<OrganizationData> organizations;
  std::vector<DeviceData> devices;  // grouped by organization, in listing order
  std::vector<AteraData> ateras;
};

// Realistic data with some awkward values on purpose: ids with quotes,
// backslashes, slashes, plus signs and spaces; non-ASCII names; timestamps
// with several zone offsets, fractions, null and absent; a subscription key
// shared by two organizations; devices without serial number or OS.
Inventory GenerateInventory(const GeneratorOptions& options);

// What tests change between two runs, as devices come and go in WithSecure.
// Each returns why, and changes nothing, when an id is unknown (404) or the
// change malformed (400).
struct ChangeRefused {
  int status;
  std::string message;
};

// The devices with these ids leave the listing (`listed` false), or come back
// to their place in it.
std::optional<ChangeRefused> SetListed(Inventory& inventory, const std::vector<std::string>& ids,
                                       bool listed);
// The same for organisations: one taken out is no longer in the organisations'
// listing, as one WithSecure no longer manages; its devices are still listed
// by its id.
std::optional<ChangeRefused> SetOrganizationsListed(Inventory& inventory,
                                                    const std::vector<std::string>& ids,
                                                    bool listed);
// The device's top-level members named in `members` (a JSON object) take its
// values, those it lacks are added; its "id" and "company" stay.
std::optional<ChangeRefused> ChangeDevice(Inventory& inventory, std::string_view id,
                                          std::string_view members);

}  // namespace sim
