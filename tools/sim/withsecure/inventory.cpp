/*
 * Builds a made-up fleet of organisations, devices and Atera entries from a seed, and applies
 * later changes to it. GenerateInventory first makes the organisations with their subscriptions,
 * then gives each device a shape and renders that shape to JSON. The random values come from one
 * Rng passed along by reference, so adding, removing or moving a draw shifts the values drawn
 * after it. The functions that change an inventory look items up by id and finish their checks
 * before they write, so a refused change leaves everything as it was.
 */
#include "sim/withsecure/inventory.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <simdjson.h>

#include "platform/timestamp.h"
#include "sim/json_out.h"
#include "sim/random.h"

namespace sim {
namespace {

// The names hold accents, ampersands, quotes and a backslash, so the JSON and whatever a client
// builds from it must cope with escaping and UTF-8.
constexpr const char* kOrganizationNames[] = {
    "Boulangerie Dupré SARL",      "Müller & Söhne GmbH",     "Cabinet d'Avocats L'Étoile",
    "Clinique Saint-Éloi",         "Ørsted Énergie \"Nord\"", "Transports Łukasz & Fils",
    "Atelier Back\\Slash Studio",  "Mairie de Saint-Étienne", "Brasserie Zoë",
    "Société Générale de Façades", "Crèmerie Ångström",       "Lycée Françoise-Dolto",
};

enum class Kind { kComputer, kServer, kMobile };

struct Subscription {
  std::string key;
  std::string name;
  std::string variant;
};

struct OrgSubscriptions {
  Subscription computer, server, mobile;
};

struct Os {
  const char* name;
  const char* version;
};

constexpr Os kComputerOs[] = {
    {"Windows 11 Pro", "10.0.22631"}, {"Windows 10 Pro", "10.0.19045"}, {"macOS", "14.4.1"}};
constexpr Os kServerOs[] = {{"Windows Server 2022 Standard", "10.0.20348"},
                            {"Windows Server 2019 Standard", "10.0.17763"}};
constexpr Os kMobileOs[] = {{"iOS", "17.4"}, {"Android", "14"}};

constexpr const char* kDepartments[] = {"COMPTA",  "ACCUEIL", "DIRECTION",
                                        "ATELIER", "RH",      "LOGISTIQUE"};
constexpr const char* kFirstNames[] = {"Élodie", "Jürgen", "François", "Zoë", "Marc", "Anne"};
constexpr const char* kLogins[] = {"edupont",  "jmuller",  "fgarcon",
                                   "zlefevre", "mbernard", "amartin"};
constexpr const char* kServerRoles[] = {"FICHIERS", "AD", "SQL", "IMPRESSION"};
// Repeated entries make a value more likely: "protected" fills three of the five places here,
// "allOk" two of four in kOverview.
constexpr const char* kProtection[] = {"protected", "protected", "protected", "disabled",
                                       "outdated"};
constexpr const char* kOverview[] = {"allOk", "allOk", "warning", "critical"};
constexpr const char* kPatchStates[] = {"upToDate", "missingCriticalUpdates", "unknown"};

// Zone offsets in seconds east of UTC; "Z" and "+00:00" are both written.
struct Offset {
  int seconds;
  bool utc;
};
// Half-hour zones on both sides of UTC are included: 19800 is +05:30, -12600 is -03:30 and 34200
// is +09:30.
constexpr Offset kOffsets[] = {{0, true},      {3600, false},   {7200, false}, {-18000, false},
                               {19800, false}, {-12600, false}, {0, false},    {34200, false}};

std::string Uuid(Rng& rng) {
  // The fixed 4 and a stand where a UUID keeps its version and variant, so 4 + 3 digits and a + 3
  // digits fill the two middle groups of four.
  return fmt::format("{}-{}-4{}-a{}-{}", rng.Hex(8), rng.Hex(4), rng.Hex(3), rng.Hex(3),
                     rng.Hex(12));
}

std::string Alnum(Rng& rng, int n) {
  static constexpr char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(kChars[rng.Below(34)]);
  return out;
}

std::string Digits(Rng& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>('0' + rng.Below(10)));
  return out;
}

std::string SubscriptionKey(Rng& rng) {
  return fmt::format("{}-{}-{}-{}", Alnum(rng, 4), Alnum(rng, 4), Alnum(rng, 4), Alnum(rng, 4));
}

// RFC 3339 text in one of several offsets, sometimes with a fraction.
std::string Timestamp(Rng& rng, std::int64_t from, std::int64_t span) {
  const Offset& offset = rng.Pick(kOffsets);
  platform::Timestamp t;
  // The instant lies in [from, from + span). span must be above zero, since it is the divisor.
  t.seconds = from + static_cast<std::int64_t>(rng.Next() % static_cast<std::uint64_t>(span));
  t.offset = offset.seconds;
  t.utc = offset.utc;
  std::string text = platform::FormatRFC3339Seconds(t);
  int fraction = rng.Below(3);
  // Date and time to the second take 19 characters, so the fraction lands just before the zone:
  // "2024-05-01T08:00:00+02:00" with 7 becomes "2024-05-01T08:00:00.007+02:00". A draw of 0 leaves
  // whole seconds.
  if (fraction == 1) text.insert(19, fmt::format(".{:03}", rng.Below(1000)));
  if (fraction == 2) text.insert(19, fmt::format(".{:06}", rng.Below(1000000)));
  return text;
}

constexpr std::int64_t kRegistrationFrom = 1609459200;  // 2021-01-01
// 2021 to 2023 have no leap day, so registrations end just before 2024-01-01 and lie before the
// status times, which begin on 2024-05-01.
constexpr std::int64_t kRegistrationSpan = 3 * 365 * 86400;
constexpr std::int64_t kStatusFrom = 1714521600;  // 2024-05-01
constexpr std::int64_t kStatusSpan = 60 * 86400;

OrgSubscriptions MakeSubscriptions(Rng& rng) {
  // One draw sets both name and variant, so they agree; DeviceJson later adds edrIncidents when
  // the variant is "edr".
  bool edr = rng.Chance(0.5);
  return {
      {SubscriptionKey(rng),
       edr ? "WithSecure Elements EDR and EPP for Computers"
           : "WithSecure Elements EPP for Computers Premium",
       edr ? "edr" : "premium"},
      {SubscriptionKey(rng), "WithSecure Elements EPP for Servers Premium", "server"},
      {SubscriptionKey(rng), "WithSecure Elements Mobile Protection", "mobile"},
  };
}

std::string SubscriptionJson(const Subscription& s) {
  return JsonObject()
      .Str("key", s.key)
      .Str("name", s.name)
      .Str("productVariant", s.variant)
      .Finish();
}

// What is settled about a device before its JSON is written. GenerateInventory takes id, serial
// and hostname from here for its other records too, so they agree with the JSON.
struct DeviceShape {
  Kind kind;
  std::string id;
  std::string hostname;
  std::string serial;
  std::string model;
  Os os;
  bool osNull = false;
};

DeviceShape Shape(Rng& rng, int orgIndex, int j) {
  DeviceShape d;
  // The kind follows from the position, not from a draw: of eight devices in a row, number 3 is a
  // server, number 6 a mobile and the other six are computers.
  d.kind = j % 8 == 3 ? Kind::kServer : j % 8 == 6 ? Kind::kMobile : Kind::kComputer;
  d.id = Uuid(rng);
  int who = rng.Below(6);
  switch (d.kind) {
    case Kind::kComputer: {
      int maker = rng.Below(3);
      if (rng.Chance(0.4)) {
        d.hostname = fmt::format("LAPTOP-{}", kFirstNames[who]);
      } else {
        d.hostname = fmt::format("PC-{}-{:02}", rng.Pick(kDepartments), j + 1);
      }
      // The maker fixes the serial's pattern and the model together, so the two fit each other.
      if (maker == 0) {
        d.serial = "5CG" + Digits(rng, 7);
        d.model = rng.Chance(0.5) ? "HP EliteBook 840 G8" : "HP ProDesk 400 G7";
      } else if (maker == 1) {
        d.serial = Alnum(rng, 7);
        d.model = rng.Chance(0.5) ? "Dell Latitude 5420" : "Dell OptiPlex 7090";
      } else {
        d.serial = "PF" + Alnum(rng, 6);
        d.model = "Lenovo ThinkPad T14 Gen 2";
      }
      d.os = rng.Pick(kComputerOs);
      break;
    }
    case Kind::kServer:
      d.hostname = fmt::format("SRV-{}-{:02}", rng.Pick(kServerRoles), j + 1);
      d.serial = "CZ" + Digits(rng, 8);
      d.model = rng.Chance(0.5) ? "HPE ProLiant DL380 Gen10" : "Dell PowerEdge R650";
      d.os = rng.Pick(kServerOs);
      break;
    case Kind::kMobile:
      d.hostname = fmt::format("Téléphone de {}", kFirstNames[who]);
      // Mobile devices often report no serial number at all.
      d.serial = j % 2 == 0 ? "" : "DNPX" + Alnum(rng, 8);
      d.model = rng.Chance(0.5) ? "iPhone 14" : "Samsung Galaxy S23";
      d.os = rng.Pick(kMobileOs);
      // Mobiles have j % 8 == 6, so this takes every second one of the first organisation: j = 6,
      // 22, 38. DeviceJson then writes "os" as null and leaves d.os aside.
      d.osNull = orgIndex == 0 && j % 16 == 6;
      break;
  }
  // The first organization carries the awkward identifiers the job must escape.
  if (orgIndex == 0 && j == 0) d.serial = "SN-O'HARA\\01";
  // These replacements come after the switch, so they win over the generated values, and the draws
  // are already made: the random sequence stays as it was.
  if (orgIndex == 0 && j == 1) d.id = "WKS 01/Ö'Brien\\x";
  // Holds a literal "+" and "%20": decoded once too often as a query value it turns into "mobile
  // plus literal".
  if (orgIndex == 0 && j == 2) d.id = "mobile+plus%20literal";
  if (orgIndex == 0 && j == 5) d.os = {"Linux", ""};
  return d;
}

std::string DeviceJson(Rng& rng, const DeviceShape& d, const OrganizationData& org,
                       const OrgSubscriptions& subs, int j) {
  const Subscription& sub = d.kind == Kind::kServer   ? subs.server
                            : d.kind == Kind::kMobile ? subs.mobile
                                                      : subs.computer;
  bool mobile = d.kind == Kind::kMobile;
  int who = rng.Below(6);
  JsonObject o;
  // Servers are of type "computer" too; they differ by subscription, model and os.
  o.Str("id", d.id)
      .Str("type", mobile ? "mobile" : "computer")
      .Str("clientVersion", mobile ? "19.8" : (rng.Chance(0.7) ? "24.2" : "23.4"))
      .Raw("company",
           JsonObject().Str("id", org.id).Str("name", org.name).Str("type", "company").Finish());
  int labels = rng.Below(3);
  o.Raw("labels", labels == 0 ? "[]" : labels == 1 ? "[\"VIP\"]" : "[\"Siège\",\"Compta\"]");
  if (d.osNull) {
    o.Null("os");
  } else {
    o.Raw("os", JsonObject()
                    .Str("name", d.os.name)
                    .Str("version", d.os.version)
                    .Bool("endOfLife", std::string_view(d.os.name) == "Windows 10 Pro")
                    .Finish());
  }
  o.Str("profileName", mobile ? "Mobile par défaut" : "Profil standard poste de travail")
      .Str("profileState", rng.Chance(0.8) ? "upToDate" : "pending");
  // Some devices were never registered with a time, some omit the key entirely.
  if (j % 10 == 7) {
    o.Null("registrationTimestamp");
  } else if (j % 10 != 8) {
    // A remainder of 8 meets neither condition and leaves the key out: j = 7 gives null, j = 8 no
    // key, j = 9 a time.
    o.Str("registrationTimestamp", Timestamp(rng, kRegistrationFrom, kRegistrationSpan));
  }
  o.Str("statusUpdateTimestamp", Timestamp(rng, kStatusFrom, kStatusSpan))
      .Raw("subscription", SubscriptionJson(sub));
  // Mobiles lack these keys altogether, whereas the patch times further down are present as null.
  if (!mobile) {
    o.Str("activeDirectoryGroup", "CN=Postes,OU=Paris,DC=corp,DC=exemple,DC=fr")
        .Str("applicationControlState", rng.Chance(0.5) ? "enabled" : "disabled")
        .Str("deviceControlState", "enabled")
        .Str("dataguardState", rng.Chance(0.5) ? "enabled" : "disabled")
        .Str("dnsAddress", "192.0.2.1")
        .Str("firewallState", "enabled");
  }
  // At most 209, so that host + 1 is still a valid last part of an address.
  int host = 10 + rng.Below(200);
  o.Str("ipAddresses", rng.Chance(0.3) ? fmt::format("192.0.2.{},198.51.100.{}", host, host + 1)
                                       : fmt::format("192.0.2.{}", host))
      .Str("ipv6Addresses", fmt::format("fe80::{}:{}", rng.Hex(4), rng.Hex(4)))
      .Str("publicIpAddress", fmt::format("203.0.113.{}", 1 + rng.Below(250)))
      .Str("macAddresses", fmt::format("00:1A:2B:{:02X}:{:02X}:{:02X}", rng.Below(256),
                                       rng.Below(256), rng.Below(256)))
      .Str("lastUser", mobile ? fmt::format("{} Martin", kFirstNames[who])
                              : fmt::format("CORP\\{}", kLogins[who]))
      .Bool("currentUserAdmin", rng.Chance(0.2))
      .Str("malwareState", rng.Chance(0.9) ? "protected" : "disabled")
      .Str("malwareDbVersion", fmt::format("2024-05-{:02}_0{}", 1 + rng.Below(28), rng.Below(4)));
  if (mobile) {
    o.Null("malwareDbUpdateTimestamp");
  } else {
    o.Str("malwareDbUpdateTimestamp", Timestamp(rng, kStatusFrom, kStatusSpan));
  }
  o.Str("name", d.hostname)
      .Bool("online", rng.Chance(0.6))
      .Str("patchOverallState", rng.Pick(kPatchStates));
  if (mobile) {
    o.Null("patchLastScanTimestamp").Null("patchLastInstallTimestamp");
  } else {
    o.Str("patchLastScanTimestamp", Timestamp(rng, kStatusFrom, kStatusSpan))
        .Str("patchLastInstallTimestamp", Timestamp(rng, kStatusFrom, kStatusSpan));
  }
  o.Str("protectionStatusOverview", rng.Pick(kOverview))
      .Str("protectionStatus", rng.Pick(kProtection))
      .Str("serialNumber", d.serial)
      .Str("computerModel", d.model)
      .Str("biosVersion", mobile ? "" : fmt::format("1.{}.{}", rng.Below(20), rng.Below(10)))
      .Str("userPrincipalName", fmt::format("{}@exemple.fr", kLogins[who]));
  if (!mobile) {
    // LL is needed because 256 << 30 does not fit 32 bits. The disk has 256 to 1024 GiB and the
    // memory 8 to 32; the free part is the total divided by 2 to 7, so it is at most half.
    std::int64_t disk = (256LL << 30) * (1 + rng.Below(4));
    std::int64_t memory = (8LL << 30) * (1 + rng.Below(4));
    o.Str("winsAddress", "")
        .Int("systemDriveTotalSize", disk)
        .Int("systemDriveFreeSpace", disk / (2 + rng.Below(6)))
        .Int("physicalMemoryTotalSize", memory)
        .Int("physicalMemoryFree", memory / (2 + rng.Below(6)))
        .Bool("discEncryptionEnabled", rng.Chance(0.7));
  }
  o.Int("vmRiskScore", rng.Below(101)).Bool("publicInternet", rng.Chance(0.1));
  // Only computers can get here, as the server and mobile variants are fixed to other values.
  if (sub.variant == "edr") {
    o.Raw("edrIncidents", JsonObject()
                              .Int("riskLow", rng.Below(5))
                              .Int("riskMedium", rng.Below(3))
                              .Int("riskHigh", rng.Below(2))
                              .Int("riskSevere", 0)
                              .Finish());
  }
  // The API adds keys over time; clients must ignore the ones they do not know.
  o.Str("wifiNetwork", "Bureau-5G");
  return o.Finish();
}

}  // namespace

Inventory GenerateInventory(const GeneratorOptions& options) {
  Rng rng(options.seed);
  Inventory inventory;
  std::vector<OrgSubscriptions> subscriptions;
  for (int i = 0; i < options.orgs; ++i) {
    OrganizationData org;
    constexpr int kNames = static_cast<int>(std::size(kOrganizationNames));
    org.name = kOrganizationNames[i % kNames];
    // Past the end of the list the names start again with a number: with 12 names, i = 12 gives
    // the first one followed by " 2".
    if (i >= kNames) org.name += fmt::format(" {}", i / kNames + 1);
    org.id = i == 2 ? "org 2/β+ü" : Uuid(rng);
    org.json = JsonObject().Str("id", org.id).Str("name", org.name).Str("type", "company").Finish();
    OrgSubscriptions subs = MakeSubscriptions(rng);
    // One reseller subscription covers the first two tenants.
    if (i == 1) subs.computer = subscriptions[0].computer;
    // Set after MakeSubscriptions has drawn its keys, so the special one costs no draw. Its quote,
    // backslash and blank need escaping by whoever uses the key.
    if (i == 0) subs.server.key = "SRV-O'NEIL\\2024 A";
    // Kept in step with inventory.organizations: the same index serves both in the device loop.
    subscriptions.push_back(subs);
    inventory.organizations.push_back(std::move(org));
  }
  // A separate loop, because org refers into the vector of organisations, which must not grow
  // while devices are made.
  for (int i = 0; i < options.orgs; ++i) {
    const OrganizationData& org = inventory.organizations[i];
    for (int j = 0; j < options.devicesPerOrg; ++j) {
      DeviceShape shape = Shape(rng, i, j);
      DeviceData device{shape.id, org.id, shape.serial,
                        DeviceJson(rng, shape, org, subscriptions[i], j)};
      // Most devices are also managed in Atera; the awkward serial always is.
      bool inAtera = !shape.serial.empty() && (rng.Chance(0.7) || (i == 0 && j == 0));
      // The entry carries the same serial as the device, which is what links the two; a device
      // with an empty serial gets no entry.
      if (inAtera) inventory.ateras.push_back({shape.hostname, shape.serial, org.name});
      inventory.devices.push_back(std::move(device));
    }
  }
  // Three entries without a counterpart: none of the generated serials begins with "UNMATCHED-".
  for (int k = 1; k <= 3; ++k) {
    inventory.ateras.push_back(
        {fmt::format("ATERA-SPARE-{:02}", k), fmt::format("UNMATCHED-{:04}", k), "Stock"});
  }
  return inventory;
}

namespace {

// Returns a pointer into the vector, or null for an unknown id; it holds only until the vector
// grows or is reordered.
template <class Item>
Item* FindItem(std::vector<Item>& items, std::string_view id) {
  auto it =
      std::find_if(items.begin(), items.end(), [id](const Item& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

DeviceData* FindDevice(Inventory& inventory, std::string_view id) {
  return FindItem(inventory.devices, id);
}

// Every id first, so that an unknown one changes nothing.
template <class Item>
std::optional<ChangeRefused> SetItemsListed(std::vector<Item>& items,
                                            const std::vector<std::string>& ids, bool listed,
                                            std::string_view kind) {
  // The pointers stay valid between the two loops because items itself is not resized. An id given
  // twice is simply set twice, and an empty list succeeds without a change.
  std::vector<Item*> found;
  for (const std::string& id : ids) {
    Item* item = FindItem(items, id);
    if (item == nullptr) return ChangeRefused{404, fmt::format("no {} '{}'", kind, id)};
    found.push_back(item);
  }
  for (Item* item : found) item->listed = listed;
  return std::nullopt;
}

}  // namespace

std::optional<ChangeRefused> SetListed(Inventory& inventory, const std::vector<std::string>& ids,
                                       bool listed) {
  return SetItemsListed(inventory.devices, ids, listed, "device");
}

std::optional<ChangeRefused> SetOrganizationsListed(Inventory& inventory,
                                                    const std::vector<std::string>& ids,
                                                    bool listed) {
  return SetItemsListed(inventory.organizations, ids, listed, "organization");
}

// Rebuilds the device's JSON with the given members merged in. Known keys keep their place and get
// the new value, new keys follow at the end in alphabetical order: {"a":1,"b":2} changed by
// {"d":4,"c":3,"a":5} gives {"a":5,"b":2,"c":3,"d":4}.
std::optional<ChangeRefused> ChangeDevice(Inventory& inventory, std::string_view id,
                                          std::string_view members) {
  DeviceData* device = FindDevice(inventory, id);
  if (device == nullptr) return ChangeRefused{404, fmt::format("no device '{}'", id)};
  // Two parsers are needed: a simdjson parser reuses its memory on the next parse, and change is
  // read again after the device has been parsed.
  simdjson::dom::parser changeParser;
  simdjson::dom::object change;
  if (changeParser.parse(members.data(), members.size()).get_object().get(change))
    return ChangeRefused{400, "the members to set are not a JSON object"};
  std::map<std::string, std::string, std::less<>> set;
  for (auto [key, value] : change) {
    // A new id here would also part the JSON from device->id, by which the device is found.
    if (key == "id" || key == "company")
      return ChangeRefused{
          400, fmt::format("'{}' stays: it places the device in its organisation", key)};
    set[std::string(key)] = simdjson::minify(value);
  }
  simdjson::dom::parser deviceParser;
  simdjson::dom::object current;
  if (deviceParser.parse(device->json).get_object().get(current))
    return ChangeRefused{400, "the device is not a JSON object"};
  std::string json = "{";
  auto member = [&json](std::string_view key, std::string_view value) {
    // A length of 1 means only "{" has been written, so the first member gets no comma.
    if (json.size() > 1) json += ',';
    AppendValue(json, Value(std::string(key)));
    json += ':';
    json += value;
  };
  for (auto [key, value] : current) {
    auto replaced = set.find(key);
    if (replaced == set.end()) {
      member(key, simdjson::minify(value));
    } else {
      member(key, replaced->second);
      // Erased once used, so that what remains in set are the keys the device did not have.
      set.erase(replaced);
    }
  }
  for (const auto& [key, value] : set) member(key, value);
  json += '}';
  device->json = std::move(json);
  // The serial is also kept outside the JSON and must follow it. A null or a number there gives an
  // empty one, a change without the key leaves it alone, and the entries in inventory.ateras keep
  // theirs.
  if (simdjson::dom::element serial; !change["serialNumber"].get(serial)) {
    std::string_view text;
    device->serialNumber = serial.get_string().get(text) ? "" : std::string(text);
  }
  return std::nullopt;
}

}  // namespace sim
