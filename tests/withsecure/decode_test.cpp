/*
 * Tests the decoding of device pages, organization lists and login answers from JSON text into
 * structs. A full device, absent and null members, and oddly cased keys go through DecodeDevices
 * and are compared with expected values. A parameterized suite then feeds it malformed or mistyped
 * answers and checks the error text, down to the path of the offending member. Device pages
 * followed by further text are refused, whereas DecodeAuth reads the first value and ignores the
 * rest; FirstValueLength, tested last, finds where such a value ends.
 */
#include "withsecure/decode_internal.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <ostream>

#include <gtest/gtest.h>

#include "platform/timestamp.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using withsecure::Device;

// The parse result is dereferenced unchecked, so `text` must be a valid RFC 3339 instant with a
// zone.
platform::Timestamp at(const char* text) { return *platform::ParseRFC3339(text); }

// Every field filled with a distinct value, under the keys the API writes.
constexpr char kFullDevice[] = R"({"items":[{
  "id": "dev-1", "type": "computer", "clientVersion": "24.1",
  "company": {"id": "org-1", "name": "Acme SA", "type": "company"},
  "labels": ["paris", "laptops"],
  "os": {"name": "Windows 11", "version": "23H2", "endOfLife": true},
  "profileName": "Default", "profileState": "applied",
  "registrationTimestamp": "2023-01-02T03:04:05.678+01:00",
  "statusUpdateTimestamp": "2024-03-05T14:07:09Z",
  "subscription": {"key": "SUB-KEY", "name": "Elements EPP", "productVariant": "premium"},
  "activeDirectoryGroup": "OU=Paris", "applicationControlState": "on",
  "deviceControlState": "off", "dataguardState": "monitor", "dnsAddress": "10.0.0.53",
  "firewallState": "enabled", "ipAddresses": "10.0.0.7/24,10.1.0.7/16",
  "ipv6Addresses": "fe80::1", "publicIpAddress": "203.0.113.9",
  "macAddresses": "00:11:22:33:44:55", "lastUser": "ACME\\jdoe", "currentUserAdmin": true,
  "malwareState": "clean", "malwareDbVersion": "2024-03-05_01",
  "malwareDbUpdateTimestamp": "2024-03-05T01:00:00-05:30",
  "name": "PC-JDOE", "online": true, "patchOverallState": "ok",
  "patchLastScanTimestamp": "2024-03-04T10:00:00Z",
  "patchLastInstallTimestamp": "2024-03-03T09:00:00.5Z",
  "protectionStatusOverview": "protected", "protectionStatus": "allOk",
  "serialNumber": "SN-123", "computerModel": "Latitude 7440", "biosVersion": "1.2.3",
  "userPrincipalName": "jdoe@acme.example", "winsAddress": "10.0.0.54",
  "systemDriveTotalSize": 512110190592, "systemDriveFreeSpace": -1,
  "physicalMemoryTotalSize": 9223372036854775807,
  "physicalMemoryFree": -9223372036854775808, "discEncryptionEnabled": true,
  "vmRiskScore": 42, "publicInternet": true,
  "edrIncidents": {"riskLow": 1, "riskMedium": 2, "riskHigh": 3, "riskSevere": 4}
}], "nextAnchor": "n-2"})";

// Compares one whole Device with an expected one built by hand, so a value that lands in the wrong
// field fails the test as surely as a missing one. A field added to the API answer needs an entry
// both in kFullDevice and in `want`.
TEST(DecodeDevices, FillsEveryField) {
  const auto page = withsecure::DecodeDevices(kFullDevice);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Items.size(), 1u);
  EXPECT_EQ(page->NextAnchor, "n-2");

  // Field by field: GCC 12 at -O3 takes the cleanup path of so large an
  // aggregate initialiser for a read of an unset string (-Wmaybe-uninitialized).
  Device want;
  want.ID = "dev-1";
  want.Type = "computer";
  want.ClientVersion = "24.1";
  want.Company = {"org-1", "Acme SA", "company"};
  want.Labels = {"paris", "laptops"};
  want.Os = {"Windows 11", "23H2", true};
  want.ProfileName = "Default";
  want.ProfileState = "applied";
  want.RegistrationTimestamp = at("2023-01-02T03:04:05.678+01:00");
  want.StatusUpdateTimestamp = at("2024-03-05T14:07:09Z");
  want.Subscription = {"SUB-KEY", "Elements EPP", "premium"};
  want.ActiveDirectoryGroup = "OU=Paris";
  want.ApplicationControlState = "on";
  want.DeviceControlState = "off";
  want.DataguardState = "monitor";
  want.DNSAddress = "10.0.0.53";
  want.FirewallState = "enabled";
  want.IPAddresses = "10.0.0.7/24,10.1.0.7/16";
  want.Ipv6Addresses = "fe80::1";
  want.PublicIPAddress = "203.0.113.9";
  want.MacAddresses = "00:11:22:33:44:55";
  want.LastUser = "ACME\\jdoe";
  want.CurrentUserAdmin = true;
  want.MalwareState = "clean";
  want.MalwareDbVersion = "2024-03-05_01";
  want.MalwareDbUpdateTimestamp = at("2024-03-05T01:00:00-05:30");
  want.Name = "PC-JDOE";
  want.Online = true;
  want.PatchOverallState = "ok";
  want.PatchLastScanTimestamp = at("2024-03-04T10:00:00Z");
  want.PatchLastInstallTimestamp = at("2024-03-03T09:00:00.5Z");
  want.ProtectionStatusOverview = "protected";
  want.ProtectionStatus = "allOk";
  want.SerialNumber = "SN-123";
  want.ComputerModel = "Latitude 7440";
  want.BiosVersion = "1.2.3";
  want.UserPrincipalName = "jdoe@acme.example";
  want.WinsAddress = "10.0.0.54";
  want.SystemDriveTotalSize = 512110190592;
  want.SystemDriveFreeSpace = -1;
  // The two ends of the signed 64-bit range. A decoder that went through a double would lose them:
  // 9223372036854775807 would round up to 9223372036854775808.
  want.PhysicalMemoryTotalSize = INT64_MAX;
  want.PhysicalMemoryFree = INT64_MIN;
  want.DiscEncryptionEnabled = true;
  want.VMRiskScore = 42;
  want.PublicInternet = true;
  want.EdrIncidents = {1, 2, 3, 4};
  EXPECT_EQ(page->Items[0], want);
  // The offset stays as written.
  EXPECT_EQ(page->Items[0].RegistrationTimestamp.offset, 3600);
  // The fraction .678 is 678 thousandths of a second, hence 678000000 nanoseconds.
  EXPECT_EQ(page->Items[0].RegistrationTimestamp.nanos, 678000000);
  // Offsets are in seconds east of UTC: -05:30 is -(5 * 3600 + 30 * 60) = -19800. The half hour
  // shows that the minutes carry the sign of the hours.
  EXPECT_EQ(page->Items[0].MalwareDbUpdateTimestamp.offset, -19800);
}

// Three ways of saying nothing must all give a default Device: an empty object, members that are
// null (also inside a nested object), and a null in place of the device itself. The null element
// still counts, so the page has three items and not two.
TEST(DecodeDevices, AbsentAndNullKeepZeroValues) {
  const auto page = withsecure::DecodeDevices(R"({"items":[
    {},
    {"id":null,"labels":null,"os":null,"online":null,"vmRiskScore":null,
     "registrationTimestamp":null,"edrIncidents":{"riskLow":null}},
    null
  ]})");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Items.size(), 3u);
  for (const Device& d : page->Items) {
    EXPECT_EQ(d, Device{});
    EXPECT_TRUE(d.RegistrationTimestamp.IsZero());
    // An unset instant is not the Unix epoch: it formats as the first second of year 1.
    EXPECT_EQ(platform::FormatRFC3339Seconds(d.RegistrationTimestamp), "0001-01-01T00:00:00Z");
  }
  EXPECT_EQ(page->NextAnchor, "");
}

// The bytes E2 84 AA are the Kelvin sign, which folds to "k", and C5 BF is the long s, which folds
// to "s". The literals are split right after these escapes because the "e" that follows is a hex
// digit and would otherwise be read as part of the escape.
TEST(DecodeDevices, KeysMatchWithoutRegardToCase) {
  // Unknown keys, nested or not, are skipped; a case-folded key still finds
  // its field, including through the long s and the Kelvin sign.
  const auto page = withsecure::DecodeDevices(
      "{\"ITEMS\":[{\"ID\":\"d1\",\"SerialNumber\":\"S1\",\"OS\":{\"NAME\":\"Linux\"},"
      "\"subscription\":{\"\xE2\x84\xAA"
      "ey\":\"K1\"},\"\xC5\xBF"
      "erialnumber\":\"S2\",\"futureField\":{\"nested\":[1,{\"a\":null}]},"
      "\"ipaddress\":\"not a field\"}],\"NextAnchor\":\"x\"}");
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Items.size(), 1u);
  const Device& d = page->Items[0];
  EXPECT_EQ(d.ID, "d1");
  EXPECT_EQ(d.SerialNumber, "S2");  // the later key wins
  EXPECT_EQ(d.Os.Name, "Linux");
  EXPECT_EQ(d.Subscription.Key, "K1");
  // "ipaddress" lacks the final "es" of the real key, so folding case must not turn into matching
  // by prefix.
  EXPECT_EQ(d.IPAddresses, "");
  EXPECT_EQ(page->NextAnchor, "x");
}

// One row of the table of refused answers: the body to decode and the error it must give.
struct BadAnswer {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
  // and digits.
  const char* name;
  std::string body;
  std::string error;  // the decoder's text, or its start when it ends in "..."
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadAnswer& c, std::ostream* os) { *os << c.name; }

class BadDevicePages : public ::testing::TestWithParam<BadAnswer> {};

// One bad member fails the page as a whole: the good device that item() puts first must not come
// back as a partial result.
TEST_P(BadDevicePages, FailTheWholeAnswer) {
  const BadAnswer& c = GetParam();
  const auto page = withsecure::DecodeDevices(c.body);
  ASSERT_FALSE(page) << "decoded " << page->Items.size() << " devices";
  // "invalid JSON: ..." is 17 characters, so the message must start with the first 14, "invalid
  // JSON: ", and may go on in any way. Without the dots the whole message has to match.
  if (c.error.ends_with("...")) {
    EXPECT_THAT(page.error().message, StartsWith(c.error.substr(0, c.error.size() - 3)));
  } else {
    EXPECT_EQ(page.error().message, c.error);
  }
}

// Puts `member` into the second of two devices, so that the error path must read items[1] and
// prove that the index is tracked. For example, "online":1 gives
// {"items":[{"id":"ok"},{"id":"d2","online":1}]}.
std::string item(const std::string& member) {
  return R"({"items":[{"id":"ok"},{"id":"d2",)" + member + "}]}";
}

// The rows go from text that is not one JSON value, through wrong kinds at the top, to wrong kinds
// in single members. Malformed text fails even under an unknown key. Integers must be written as
// such: 2.0 and 1e3 are refused although their values are whole. 9223372036854775808, one above
// the signed maximum, still parses and gets a range error with its path, while
// 18446744073709551616, which is 2 to the 64th, already fails as invalid JSON.
INSTANTIATE_TEST_SUITE_P(
    Decode, BadDevicePages,
    ::testing::Values(
        BadAnswer{"Empty", "", "invalid JSON: ..."},
        BadAnswer{"Blank", " \n\t", "invalid JSON: ..."},
        BadAnswer{"Truncated", R"({"items":[{"id":"d1"})", "invalid JSON: ..."},
        BadAnswer{"TrailingValue", R"({"items":[]} {})", "invalid JSON: ..."},
        BadAnswer{"TrailingText", R"({"items":[]} x)", "invalid JSON: ..."},
        BadAnswer{"MalformedInUnknownKey", R"({"items":[],"extra":[1 2]})", "invalid JSON: ..."},
        BadAnswer{"ListForAnswer", "[]", "cannot decode: expected an object, found a list"},
        BadAnswer{"TextForAnswer", R"("items")", "cannot decode: expected an object, found text"},
        BadAnswer{"ObjectForItems", R"({"items":{}})",
                  "cannot decode \"items\": expected a list, found an object"},
        BadAnswer{"NumberForAnchor", R"({"items":[],"nextAnchor":5})",
                  "cannot decode \"nextAnchor\": expected text, found an integer"},
        BadAnswer{"ListForAddress", item(R"("ipAddresses":["10.0.0.1"])"),
                  "cannot decode \"items[1].ipAddresses\": expected text, found a list"},
        BadAnswer{"ObjectForText", item(R"("name":{})"),
                  "cannot decode \"items[1].name\": expected text, found an object"},
        BadAnswer{"FlagForText", item(R"("serialNumber":false)"),
                  "cannot decode \"items[1].serialNumber\": expected text, found a flag"},
        BadAnswer{"Fraction", item(R"("vmRiskScore":1.5)"),
                  "cannot decode \"items[1].vmRiskScore\": expected an integer, found a number "
                  "with a fraction or exponent"},
        BadAnswer{"WholeFraction", item(R"("vmRiskScore":2.0)"),
                  "cannot decode \"items[1].vmRiskScore\": ..."},
        BadAnswer{"Exponent", item(R"("systemDriveTotalSize":1e3)"),
                  "cannot decode \"items[1].systemDriveTotalSize\": ..."},
        BadAnswer{"BeyondInt64", item(R"("physicalMemoryFree":9223372036854775808)"),
                  "cannot decode \"items[1].physicalMemoryFree\": expected an integer, found an "
                  "integer beyond the signed 64-bit range"},
        BadAnswer{"BeyondUint64", item(R"("physicalMemoryFree":18446744073709551616)"),
                  "invalid JSON: ..."},
        BadAnswer{"TextForInteger", item(R"("vmRiskScore":"42")"),
                  "cannot decode \"items[1].vmRiskScore\": expected an integer, found text"},
        BadAnswer{"TextForFlag", item(R"("online":"true")"),
                  "cannot decode \"items[1].online\": expected a flag, found text"},
        BadAnswer{"NumberForFlag", item(R"("online":1)"),
                  "cannot decode \"items[1].online\": expected a flag, found an integer"},
        BadAnswer{"TextForList", item(R"("labels":"a,b")"),
                  "cannot decode \"items[1].labels\": expected a list, found text"},
        BadAnswer{"NumberInLabels", item(R"("labels":["a",2])"),
                  "cannot decode \"items[1].labels[1]\": expected text, found an integer"},
        BadAnswer{"TextForNested", item(R"("os":"Windows")"),
                  "cannot decode \"items[1].os\": expected an object, found text"},
        BadAnswer{"DeepInNested", item(R"("edrIncidents":{"riskHigh":0.5})"),
                  "cannot decode \"items[1].edrIncidents.riskHigh\": ..."},
        BadAnswer{"EmptyInstant", item(R"("registrationTimestamp":"")"),
                  "cannot decode \"items[1].registrationTimestamp\": expected an RFC 3339 "
                  "instant, found \"\""},
        BadAnswer{"DateOnly", item(R"("statusUpdateTimestamp":"2024-03-05")"),
                  "cannot decode \"items[1].statusUpdateTimestamp\": expected an RFC 3339 "
                  "instant, found \"2024-03-05\""},
        BadAnswer{"InstantWithoutZone", item(R"("patchLastScanTimestamp":"2024-03-05T10:00:00")"),
                  "cannot decode \"items[1].patchLastScanTimestamp\": ..."},
        BadAnswer{"NumberForInstant", item(R"("registrationTimestamp":1709647629)"),
                  "cannot decode \"items[1].registrationTimestamp\": expected an RFC 3339 "
                  "instant, found an integer"}),
    [](const auto& info) { return info.param.name; });

// The token for the next page is read from "anchor" here, not from "nextAnchor" as in device
// pages. A null element becomes an organization with empty texts, as it becomes a default Device
// there.
TEST(DecodeOrganizations, ReadsItemsAndToleratesWhiteSpaceAfter) {
  const auto result = withsecure::DecodeOrganizations(
      " {\"items\":[{\"id\":\"o1\",\"name\":\"A\",\"type\":\"company\"},null],"
      "\"anchor\":\"z\"} \r\n\t ");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->Items,
            (std::vector<withsecure::Organization>{{"o1", "A", "company"}, {"", "", ""}}));
  EXPECT_EQ(result->Anchor, "z");
}

// The second object is left unclosed on purpose: reading must end at the first closing brace that
// is not inside a text. The token holds a brace and an escaped quote, so a plain search for "}"
// would cut it short.
TEST(DecodeAuth, ReadsOnlyTheFirstValue) {
  auto auth = withsecure::DecodeAuth(
      R"({"access_token":"a}\"b","token_type":"Bearer","expires_in":3600} {"access_token":"x")");
  ASSERT_TRUE(auth) << auth.error().message;
  EXPECT_EQ(auth->AccessToken, "a}\"b");
  EXPECT_EQ(auth->TokenType, "Bearer");
  EXPECT_EQ(auth->ExpiresIn, 3600);

  // A null answer decodes successfully to an empty token, so success alone does not mean that a
  // token was received.
  auth = withsecure::DecodeAuth("null, and then anything");
  ASSERT_TRUE(auth) << auth.error().message;
  EXPECT_EQ(auth->AccessToken, "");

  // Three failures: no value at all, a first value that never closes, and a complete first value
  // that is text where an object is expected.
  EXPECT_FALSE(withsecure::DecodeAuth(""));
  EXPECT_FALSE(withsecure::DecodeAuth(R"({"access_token":"t")"));
  EXPECT_FALSE(withsecure::DecodeAuth(R"("token" {})"));
}

// The length counts from the start of the data, leading white space included, so it can be used
// directly to cut off the first value. Zero means that no complete value was found.
TEST(FirstValueLength, FindsTheEndOfTheFirstValueOnly) {
  struct Case {
    std::string data;
    size_t length;
  };
  // In the second row two spaces and the nine characters of {"a":"}"} make 11; the brace inside
  // the text does not count. The next two rows tell an escaped quote, which continues the text,
  // from an escaped backslash, after which the quote ends it. Scalars end before whatever follows
  // them: 4 for null} and 2 for 12 3. The last rows have nothing to read, an unclosed list or an
  // unclosed text, and give 0.
  const Case cases[] = {
      {R"({"a":1})", 7},
      {R"(  {"a":"}"} {)", 11},
      {R"({"a":"\"}"}x)", 11},
      {R"({"a":"\\"}x)", 10},
      {R"([[1],{"b":[]}]])", 14},
      {R"("te\"xt" 1)", 8},
      {"null}", 4},
      {"12 3", 2},
      {"", 0},
      {"  ", 0},
      {R"({"a":[1,2})", 0},
      {R"({"a":"})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(withsecure::FirstValueLength(c.data), c.length) << c.data;
}

}  // namespace
