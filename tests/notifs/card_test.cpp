/*
 * Checks how the Teams message format is chosen and how a report is encoded as an adaptive card.
 * The choice depends on a setting's text and, when that is empty, on the host of the webhook
 * address. The card tests fill a Report, encode it and look at the JSON as plain text, or parse it
 * with simdjson where validity or a single field matters. One test pins the full layout; the
 * others vary the error counts, the app name and the width of the values. Tests with dated reports
 * share a fixture that sets the time zone, so that the printed times do not depend on the machine.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "notifs/card_internal.h"
#include "notifs/format.h"
#include "support/time_zone.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using notifs::TeamsFormat;

// Rows with an empty value let the host decide, and an address that cannot be read falls back to
// the connector. A value that is not empty must match one of the two names exactly: "Connector" is
// refused although host names are compared without regard to case.
TEST(TeamsFormat, ChosenByTheVariableElseByTheWebhookHost) {
  // This address and the next carry a port and a query, neither of which may get in the way of
  // recognising the host.
  const std::string workflows =
      "https://default0123.45.environment.api.powerplatform.com:443/powerautomate/automations/"
      "direct/workflows/abc/triggers/manual/paths/invoke?api-version=1&sp=%2Ftriggers&sv=1.0&"
      "sig=s1g";
  const std::string logicApps =
      "https://prod-12.westeurope.logic.azure.com:443/workflows/abc/triggers/manual/paths/"
      "invoke?api-version=2016-06-01&sig=s1g";
  const std::string classic = "https://acme.webhook.office.com/webhookb2/k3y/IncomingWebhook/x";
  const struct {
    // Text of the variable, handed over as an argument, so no case has to change the process
    // environment.
    std::string value;
    std::string url;
    std::optional<TeamsFormat> want;  // nothing: refused
  } cases[] = {
      {"", workflows, TeamsFormat::kAdaptiveCard},
      {"", logicApps, TeamsFormat::kAdaptiveCard},
      {"", classic, TeamsFormat::kConnector},
      {"", "HTTPS://Prod-1.WestEurope.LOGIC.Azure.COM/workflows/x", TeamsFormat::kAdaptiveCard},
      {"", "https://prod-1.westeurope.logic.azure.com./workflows/x", TeamsFormat::kAdaptiveCard},
      // Only the host counts, and only as a whole name below those domains.
      {"", "https://evil.logic.azure.com.example.org/workflows/x", TeamsFormat::kConnector},
      {"", "https://logic.azure.com/workflows/x", TeamsFormat::kConnector},
      {"", "https://evillogic.azure.com/workflows/x", TeamsFormat::kConnector},
      {"", "https://prod-1.logic.azure.com@example.org/workflows/x", TeamsFormat::kConnector},
      {"", "https://example.org/x.logic.azure.com?h=a.logic.azure.com", TeamsFormat::kConnector},
      {"", "not an address", TeamsFormat::kConnector},
      // The variable wins over the host either way.
      {"connector", workflows, TeamsFormat::kConnector},
      {"adaptive-card", classic, TeamsFormat::kAdaptiveCard},
      {"Connector", classic, std::nullopt},
      {"adaptive_card", workflows, std::nullopt},
      {"card", classic, std::nullopt},
      {" connector", classic, std::nullopt},
  };
  for (const auto& c : cases) {
    // Rows have no name; value and address together identify the one that failed.
    SCOPED_TRACE(c.value + " " + c.url);
    const auto got = notifs::TeamsFormatFor(c.value, c.url);
    if (c.want) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      // The message quotes the value unaltered, so the blank in " connector" stays visible between
      // the quotes.
      EXPECT_EQ(got.error().message, "Environment variable TEAMS_FORMAT is '" + c.value +
                                         "', expected 'connector' or 'adaptive-card'");
    }
  }
}

// The report's dates in UTC, whatever the machine's zone.
class UtcZone : public testing::Test {
  // Googletest creates a fixture object for each test, so this member lives from before the test
  // body until after it. The string is in POSIX form, a name and an offset, and needs no zone
  // database.
  testsupport::TimeZone zone_{"UTC0"};
};

// Successes are the fixed totals less the errors: 3 and 1 give 9 of 12 assets and 3 of 4 licences.
// Nothing is clamped, so errors above 12 or 4 would make successes negative.
notifs::Report SampleReport(std::int64_t assetsErrors, std::int64_t licenceErrors) {
  notifs::Report r;
  r.AppName = "orvansync";
  const sys_time<milliseconds> begin = sys_days{2026y / December / 15} + 12h + 4min + 5s;
  r.BeginAt = {begin, steady_clock::time_point(10h)};
  // Wall clock and monotonic clock advance by the same 3725 s, so dates and run time agree:
  // 12:04:05 plus 1h2m5s is 13:06:10.
  r.EndAt = {begin + 3725s, r.BeginAt.mono + 3725s};
  r.AssetsTotal = 12;
  r.AssetsSuccess = 12 - assetsErrors;
  r.AssetsErrors = assetsErrors;
  r.LicenceTotal = 4;
  r.LicenceSuccess = 4 - licenceErrors;
  r.LicenceErrors = licenceErrors;
  return r;
}

TEST_F(UtcZone, CardCarriesTheReportsFactsAndTheErrorsInAttentionColour) {
  // The comparison is byte for byte, so key order, fact order and the lack of spaces count too,
  // and an equivalent JSON text laid out differently would fail. The counts 3 and 1 put a plural
  // and a singular into the last line.
  EXPECT_EQ(
      notifs::EncodeTeamsCard(SampleReport(3, 1)),
      R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
      R"("contentUrl":null,"content":{"$schema":"http://adaptivecards.io/schemas/adaptive-card.json",)"
      R"("type":"AdaptiveCard","version":"1.4","body":[)"
      R"({"type":"TextBlock","text":"Résumé pour la tâche orvansync","size":"Medium",)"
      R"("weight":"Bolder","wrap":true},)"
      R"({"type":"FactSet","facts":[)"
      R"({"title":"Assets au total dans WithSecure","value":"12"},)"
      R"({"title":"Assets en succès dans Salesforce","value":"9"},)"
      R"({"title":"Assets en erreur dans Salesforce","value":"3"},)"
      R"({"title":"Licences au total dans WithSecure","value":"4"},)"
      R"({"title":"Licences en succès dans Salesforce","value":"3"},)"
      R"({"title":"Licences en erreur dans Salesforce","value":"1"},)"
      R"({"title":"Date de début","value":"15-12-2026 12:04:05"},)"
      R"({"title":"Date de fin","value":"15-12-2026 13:06:10"},)"
      R"({"title":"Durée","value":"1h2m5s"}]},)"
      R"({"type":"TextBlock","text":"3 assets et 1 licence en erreur","color":"attention",)"
      R"("weight":"Bolder","wrap":true}]}}]})");
}

TEST_F(UtcZone, AttentionBlockOnlyWhenSomethingFailed) {
  const struct {
    std::int64_t assets, licences;
    // A side with no errors is left out together with the "et", and the plural starts at 2.
    std::string want;  // empty: no attention block
  } cases[] = {
      {0, 0, ""},
      {1, 0, "1 asset en erreur"},
      {12, 0, "12 assets en erreur"},
      {0, 1, "1 licence en erreur"},
      {0, 4, "4 licences en erreur"},
      {1, 1, "1 asset et 1 licence en erreur"},
      {2, 3, "2 assets et 3 licences en erreur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(notifs::ErrorSummary(c.assets, c.licences), c.want);
    const std::string card = notifs::EncodeTeamsCard(SampleReport(c.assets, c.licences));
    // The colour name stands for the whole block: no label in the card and not the sample app name
    // contains this word, so it is found only if the block was written.
    EXPECT_EQ(card.find("attention") != std::string::npos, !c.want.empty()) << card;
    if (!c.want.empty()) {
      EXPECT_NE(card.find("\"text\":\"" + c.want + "\""), std::string::npos);
    }
  }
}

// The name holds a quote, a backslash, markup and a line feed, which must all come back unchanged
// after parsing. Dates are left at their defaults because nothing here looks at them.
TEST(TeamsCard, AnyAppNameStaysValidJson) {
  notifs::Report r;
  r.AppName = "a\"b\\c<&>\n";
  const std::string card = notifs::EncodeTeamsCard(r);
  // Must outlive root and title, which point into memory the parser owns.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // get returns an error code that is true on failure, hence ASSERT_FALSE for success.
  ASSERT_FALSE(parser.parse(card).get(root)) << card;
  std::string_view title;
  // A failed step in the chain is carried along to get, so this one check covers the whole path.
  ASSERT_FALSE(root["attachments"].at(0)["content"]["body"].at(0)["text"].get(title));
  EXPECT_EQ(title, "Résumé pour la tâche a\"b\\c<&>\n");
  // Checked on the raw text, because the parser would accept bare angle brackets as well as
  // escaped ones.
  EXPECT_EQ(card.find_first_of("<>"), std::string::npos);
  EXPECT_LT(card.size(), 2048u);
}

// Teams renders cards up to version 1.5 and refuses a message above about
// 28 KB: the widest report the job can make (every counter at its longest,
// dates and run time at their widest, the errors line shown) must fit.
TEST_F(UtcZone, WidestReportFitsWhatTeamsTakes) {
  notifs::Report r;
  r.AppName = "orvansync";
  // The longest 64-bit number in decimal: a minus sign and 19 digits make 20 characters, one more
  // than the maximum has.
  constexpr std::int64_t kWidest = std::numeric_limits<std::int64_t>::min();
  r.AssetsTotal = r.AssetsSuccess = r.AssetsErrors = kWidest;
  r.LicenceTotal = r.LicenceSuccess = r.LicenceErrors = kWidest;
  // Four-digit years at both ends of what the clock's nanoseconds can hold.
  r.BeginAt = {sys_days{1700y / January / 1}, steady_clock::time_point(0h)};
  // The two clocks disagree on purpose. 2,000,000 hours are 7.2e18 ns and fit a signed 64-bit
  // count, whereas the five centuries between the dates would not.
  r.EndAt = {sys_days{2200y / December / 31} + 23h + 59min + 59s,
             steady_clock::time_point(hours(2'000'000))};
  const std::string card = notifs::EncodeTeamsCard(r);
  // size counts bytes, so each accented letter in the labels weighs two.
  EXPECT_LT(card.size(), 28'000u);

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_FALSE(parser.parse(card).get(root)) << card;
  std::string_view version;
  ASSERT_FALSE(root["attachments"].at(0)["content"]["version"].get(version));
  // The card stores its version as a JSON string, so it is compared as text and not as a number.
  const std::string_view allowed[] = {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5"};
  EXPECT_NE(std::ranges::find(allowed, version), std::end(allowed)) << version;
}

}  // namespace
