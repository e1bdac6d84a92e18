// Whether a field as Salesforce answers it already holds what a write would
// send, in the shapes Salesforce answers.

#include "salesforce/unchanged.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace salesforce {
namespace {

using Stored = std::optional<crmkit::Value>;

// For instants as the job holds them. The text must be valid RFC 3339, with a colon in its offset;
// Salesforce's "+0000" form is given to the comparisons as a Value instead.
platform::Timestamp At(const char* text) { return platform::ParseRFC3339(text).value(); }

TEST(Unchanged, TextsIdsNumbersAndInstantsCompareAsSalesforceStoresThem) {
  // Two kinds of nothing: `absent` is a field missing from the answer, `null` a field answered as
  // null. Both equal an empty text, but null is not the number 0.
  const Stored absent;
  const Stored null = crmkit::Value();
  // The 18-character form is the 15-character id plus a three-character suffix derived from the
  // case of its letters, so both forms name one record.
  const crmkit::Value id18("a0A5e000001AbCdEAA");
  const crmkit::Value stamp("2024-06-20T09:54:00.000+0000");
  // The rows fix these rules: texts match byte by byte, ids by their 15-character body with case,
  // numbers by value and only when stored as numbers, instants to the second. So 09:54:00.750
  // equals a stored 09:54:00.000, while 09:54:01 does not equal 09:54:00.
  const struct {
    const char* name;
    // Worked out while the table is being built, so all comparisons have run before the loop
    // checks the first.
    bool same;  // what the comparison said
    bool want;
  } cases[] = {
      {"text: empty sent, field left out", SameText(absent, ""), true},
      {"text: empty sent, field null", SameText(null, ""), true},
      {"text: empty sent, empty text", SameText(crmkit::Value(""), ""), true},
      {"text: text sent, field null", SameText(null, "pc-1"), false},
      {"text: same bytes", SameText(crmkit::Value("pc-1"), "pc-1"), true},
      {"text: case differs", SameText(crmkit::Value("PC-1"), "pc-1"), false},
      {"text: trailing blank", SameText(crmkit::Value("pc-1 "), "pc-1"), false},
      {"text: a number where text is sent", SameText(crmkit::Value(5), "5"), false},

      {"id: both empty", SameRecordID(null, ""), true},
      {"id: the same 18", SameRecordID(id18, "a0A5e000001AbCdEAA"), true},
      {"id: 15 stored, 18 sent",
       SameRecordID(crmkit::Value("a0A5e000001AbCd"), "a0A5e000001AbCdEAA"), true},
      {"id: 18 stored, 15 sent", SameRecordID(id18, "a0A5e000001AbCd"), true},
      {"id: another record", SameRecordID(id18, "a0A5e000001AbCeEAA"), false},
      // Ids tell case apart: these are two records.
      {"id: case differs in the body",
       SameRecordID(crmkit::Value("a0A5e000001abcd"), "a0A5e000001AbCd"), false},
      {"id: link removed", SameRecordID(null, "a0A5e000001AbCdEAA"), false},
      {"id: link added", SameRecordID(id18, ""), false},

      {"number: as Salesforce answers it", SameNumber(crmkit::Value(5.0), 5), true},
      {"number: a whole number", SameNumber(crmkit::Value(5), 5), true},
      {"number: another number", SameNumber(crmkit::Value(4.0), 5), false},
      {"number: a fraction", SameNumber(crmkit::Value(5.5), 5), false},
      {"number: null", SameNumber(null, 0), false},
      {"number: text", SameNumber(crmkit::Value("5"), 5), false},

      {"instant: as Salesforce answers it", SameInstant(stamp, At("2024-06-20T11:54:00+02:00")),
       true},
      {"instant: the fraction the job never sends",
       SameInstant(stamp, At("2024-06-20T09:54:00.750Z")), true},
      {"instant: a second apart",
       SameInstant(crmkit::Value("2024-06-20T09:54:01.000+0000"), At("2024-06-20T09:54:00Z")),
       false},
      {"instant: an offset without a colon",
       SameInstant(crmkit::Value("2024-06-20T04:54:00.000-0500"), At("2024-06-20T09:54:00Z")),
       true},
      {"instant: RFC 3339",
       SameInstant(crmkit::Value("2024-06-20T09:54:00Z"), At("2024-06-20T09:54:00Z")), true},
      {"instant: null", SameInstant(null, At("2024-06-20T09:54:00Z")), false},
      {"instant: not a date", SameInstant(crmkit::Value("yesterday"), At("2024-06-20T09:54:00Z")),
       false},
  };
  // A mismatch is reported under its row's name and the loop goes on, so one run shows every wrong
  // row.
  for (const auto& c : cases) EXPECT_EQ(c.same, c.want) << c.name;
}

}  // namespace
}  // namespace salesforce
