/*
 * Builds reports from fixed start times and counters and checks the connector message made from
 * them, both its text and its JSON. Expected texts are spelled out or put together from a constant
 * part and the varying dates, which pins labels, order and markup along with the numbers. The JSON
 * is also read back through a small decoder, to show that its escapes restore the title and text
 * that went in. One test compares connector message, plain text and card, so that added counts
 * land at the end of all three. Start times are given in UTC and expected in the local time the
 * fixture sets.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include "notifs/card_internal.h"
#include "notifs/plain.h"
#include "notifs/teams_internal.h"
#include "support/time_zone.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Central European time without tzdata: +1 in winter, +2 in summer.
class LocalZone : public testing::Test {
  // POSIX counts offsets westward, so "-1" means one hour ahead of UTC. Summer time runs from the
  // last Sunday of March to the last Sunday of October, and ends at 3 o'clock.
  testsupport::TimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

// A report of `elapsed` starting at the UTC wall time `begin`.
notifs::Report RunOf(sys_time<milliseconds> begin, milliseconds elapsed) {
  // Counters keep their defaults, and the test of dates and durations expects those to print as 0.
  notifs::Report r;
  r.AppName = "orvansync";
  r.BeginAt = {begin, steady_clock::time_point(10h)};
  // Both clocks move by the same amount, so the printed dates and the duration describe one and
  // the same run.
  r.EndAt = {begin + elapsed, r.BeginAt.mono + elapsed};
  return r;
}

// Holds copies, because the views simdjson hands out point into buffers that end with Decode.
struct Decoded {
  std::string title;
  std::string text;
  // Each key followed by a semicolon, so a repeated, additional or reordered key shows up in one
  // comparison.
  std::string keys;
};

// What the webhook reads back; keys in the order they came.
Decoded Decode(const std::string& json) {
  simdjson::ondemand::parser parser;
  // The on-demand parser may read past the end of its input and needs the padding this copy adds.
  // Both the copy and the parser have to outlive the document.
  simdjson::padded_string padded(json);
  simdjson::ondemand::document doc;
  Decoded out;
  // Failures give empty or incomplete fields instead of an exception, and the callers' comparisons
  // then fail. Parsing is lazy, so some errors in the JSON surface only in the loop below.
  if (parser.iterate(padded).get(doc)) return out;
  simdjson::ondemand::object object;
  if (doc.get_object().get(object)) return out;
  for (auto field : object) {
    std::string_view key, value;
    // The reader only moves forward, so the key has to be taken before the value, an order that ||
    // guarantees. A value that is not a string also counts as a failure, and what was gathered so
    // far is dropped.
    if (field.unescaped_key().get(key) || field.value().get_string().get(value)) return {};
    // Any key other than title ends up in text below; recording the name here is what exposes a
    // wrong one.
    out.keys += std::string(key) + ";";
    (key == "title" ? out.title : out.text) = std::string(value);
  }
  return out;
}

TEST_F(LocalZone, ReportTextAndJsonCarryEveryCounterInPlace) {
  // The 250 ms must vanish from the dates: 12:04:05.250 UTC prints as 13:04:05, and 65 s later as
  // 13:05:10.
  notifs::Report r = RunOf(sys_days{2026y / December / 15} + 12h + 4min + 5s + 250ms, 65s);
  // All six counters differ, so two swapped fields cannot go unnoticed. That is why licence
  // successes and errors, 1 and 2, do not add up to the total of 4.
  r.AssetsTotal = 12;
  r.AssetsSuccess = 9;
  r.AssetsErrors = 3;
  r.LicenceTotal = 4;
  r.LicenceSuccess = 1;
  r.LicenceErrors = 2;

  const notifs::msftTeamsMessage m = notifs::BuildTeamsMessage(r);
  EXPECT_EQ(m.Title, "Résumé pour la tâche orvansync");
  EXPECT_EQ(m.Text,
            "Assets au total dans WithSecure : <b>12</b><br />"
            "Assets en succès dans Salesforce : <b>9</b><br />"
            "Assets en erreur dans Salesforce : <b>3</b><br />"
            "-------------------<br />"
            "Licences au total dans WithSecure : <b>4</b><br />"
            "Licences en succès dans Salesforce : <b>1</b><br />"
            "Licences en erreur dans Salesforce : <b>2</b><br />"
            "-------------------<br />"
            "Date de début : <i>15-12-2026 13:04:05</i><br />"
            "Date de fin : <i>15-12-2026 13:05:10</i><br />"
            "Durée : <i>1m5s</i>");
  EXPECT_EQ(
      notifs::EncodeTeamsMessage(m),
      "{\"title\":\"Résumé pour la tâche orvansync\","
      "\"text\":\"Assets au total dans WithSecure : \\u003cb\\u003e12\\u003c/b\\u003e"
      "\\u003cbr /\\u003eAssets en succès dans Salesforce : \\u003cb\\u003e9\\u003c/b\\u003e"
      "\\u003cbr /\\u003eAssets en erreur dans Salesforce : \\u003cb\\u003e3\\u003c/b\\u003e"
      "\\u003cbr /\\u003e-------------------\\u003cbr /\\u003e"
      "Licences au total dans WithSecure : \\u003cb\\u003e4\\u003c/b\\u003e"
      "\\u003cbr /\\u003eLicences en succès dans Salesforce : \\u003cb\\u003e1\\u003c/b\\u003e"
      "\\u003cbr /\\u003eLicences en erreur dans Salesforce : \\u003cb\\u003e2\\u003c/b\\u003e"
      "\\u003cbr /\\u003e-------------------\\u003cbr /\\u003e"
      "Date de début : \\u003ci\\u003e15-12-2026 13:04:05\\u003c/i\\u003e\\u003cbr /\\u003e"
      "Date de fin : \\u003ci\\u003e15-12-2026 13:05:10\\u003c/i\\u003e\\u003cbr /\\u003e"
      "Durée : \\u003ci\\u003e1m5s\\u003c/i\\u003e\"}");
}

// The counts a mode adds come after everything else, in the order given, in
// the connector message, the card and the plain text alike.
TEST_F(LocalZone, ModeCountsFollowTheUsualLinesInEveryFormat) {
  notifs::Report r = RunOf(sys_days{2026y / December / 15} + 12h + 4min + 5s, 65s);
  // The second count is zero to make sure that such a line is still shown.
  r.extraCounts = {{"Assets inchangés", 7}, {"Numéros de série en double", 0}};
  EXPECT_THAT(notifs::BuildTeamsMessage(r).Text,
              EndsWith("Durée : <i>1m5s</i><br />-------------------"
                       "<br />Assets inchangés : <b>7</b><br />Numéros de série en double : "
                       "<b>0</b>"));
  // Plain text ends every line with a line feed, the last one included, whereas the connector text
  // has no break after its last line.
  EXPECT_THAT(notifs::FormatReportText(r),
              EndsWith("Durée : 1m5s\n-------------------\nAssets inchangés : 7\n"
                       "Numéros de série en double : 0\n"));
  // The card has no separator line: the added facts follow the duration directly, and the closing
  // brackets prove that they are the last ones.
  EXPECT_THAT(notifs::EncodeTeamsCard(r),
              HasSubstr(R"({"title":"Durée","value":"1m5s"},)"
                        R"({"title":"Assets inchangés","value":"7"},)"
                        R"({"title":"Numéros de série en double","value":"0"}]})"));
}

TEST_F(LocalZone, ReportDatesAndDurationsAcrossRuns) {
  const std::string zeroCounters =
      "Assets au total dans WithSecure : <b>0</b><br />"
      "Assets en succès dans Salesforce : <b>0</b><br />"
      "Assets en erreur dans Salesforce : <b>0</b><br />"
      "-------------------<br />"
      "Licences au total dans WithSecure : <b>0</b><br />"
      "Licences en succès dans Salesforce : <b>0</b><br />"
      "Licences en erreur dans Salesforce : <b>0</b><br />"
      "-------------------<br />";
  // Midnight UTC, to which the rows add their time of day; local time is one hour later.
  const sys_days winter = 2026y / December / 15;
  const struct {
    sys_time<milliseconds> begin;
    milliseconds elapsed;
    const char* wantBegin;
    const char* wantEnd;
    // Rounded to the nearest second, unlike the dates, which are cut off: 44500 ms gives 45s and
    // 400 ms gives 0s. The two can therefore differ by a second: a run of 59500 ms from 09:59:30
    // shows its end as 10:00:29, 59 seconds later, but a duration of 1m0s.
    const char* wantDuration;
  } cases[] = {
      {winter + 12h + 4min + 5s, 400ms, "15-12-2026 13:04:05", "15-12-2026 13:04:05", "0s"},
      // A fraction of a second never rounds a date up.
      {winter + 12h + 4min + 5s + 700ms, 44500ms, "15-12-2026 13:04:05", "15-12-2026 13:04:50",
       "45s"},
      {winter + 8h + 59min + 30s, 59500ms, "15-12-2026 09:59:30", "15-12-2026 10:00:29", "1m0s"},
      // Summer time, and afternoon hours on the 24-hour clock.
      {sys_days{2026y / July / 1} + 12h, 65s, "01-07-2026 14:00:00", "01-07-2026 14:01:05", "1m5s"},
      // Past local midnight into a new year.
      {sys_days{2026y / December / 31} + 22h + 59min + 30s, 3600s, "31-12-2026 23:59:30",
       "01-01-2027 00:59:30", "1h0m0s"},
  };
  for (const auto& c : cases) {
    const notifs::msftTeamsMessage m = notifs::BuildTeamsMessage(RunOf(c.begin, c.elapsed));
    const std::string want = zeroCounters + fmt::format(
                                                "Date de début : <i>{}</i><br />Date de fin : "
                                                "<i>{}</i><br />Durée : <i>{}</i>",
                                                c.wantBegin, c.wantEnd, c.wantDuration);
    EXPECT_EQ(m.Text, want) << c.wantDuration;

    const std::string json = notifs::EncodeTeamsMessage(m);
    // The text itself is full of markup, so this shows that the encoder escapes every bracket.
    EXPECT_EQ(json.find_first_of("<>&"), std::string::npos) << json;
    const Decoded back = Decode(json);
    EXPECT_EQ(back.keys, "title;text;");
    // Compared with the message and not with a literal, so this and the next check test the
    // encoding alone; the text was checked above.
    EXPECT_EQ(back.title, m.Title);
    EXPECT_EQ(back.text, m.Text);
  }
}

TEST(TeamsMessage, JsonKeepsQuotesAndMarkupOfAnyAppName) {
  // Filled directly, title first and then text, so the encoder is tested without the code that
  // builds a message from a report.
  const notifs::msftTeamsMessage m{"Résumé pour la tâche a\"b\\c<&>", "x"};
  const std::string json = notifs::EncodeTeamsMessage(m);
  EXPECT_EQ(json,
            "{\"title\":\"Résumé pour la tâche a\\\"b\\\\c\\u003c\\u0026\\u003e\",\"text\":\"x\"}");
  EXPECT_EQ(Decode(json).title, m.Title);
}

}  // namespace
