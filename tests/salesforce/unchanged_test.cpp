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

platform::Timestamp At(const char* text) { return platform::ParseRFC3339(text).value(); }

TEST(Unchanged, TextsIdsNumbersAndInstantsCompareAsSalesforceStoresThem) {
  const Stored absent;
  const Stored null = crmkit::Value();
  const Stored empty = crmkit::Value("");
  struct TextCase {
    const char* name;
    Stored stored;
    std::string sent;
    bool same;
  };
  const TextCase texts[] = {
      {"empty sent, field left out", absent, "", true},
      {"empty sent, field null", null, "", true},
      {"empty sent, empty text", empty, "", true},
      {"text sent, field null", null, "pc-1", false},
      {"same bytes", crmkit::Value("pc-1"), "pc-1", true},
      {"case differs", crmkit::Value("PC-1"), "pc-1", false},
      {"trailing blank", crmkit::Value("pc-1 "), "pc-1", false},
      {"a number where text is sent", crmkit::Value(5), "5", false},
  };
  for (const TextCase& c : texts) EXPECT_EQ(SameText(c.stored, c.sent), c.same) << c.name;

  const TextCase ids[] = {
      {"both empty", null, "", true},
      {"the same 18", crmkit::Value("a0A5e000001AbCdEAA"), "a0A5e000001AbCdEAA", true},
      {"15 stored, 18 sent", crmkit::Value("a0A5e000001AbCd"), "a0A5e000001AbCdEAA", true},
      {"18 stored, 15 sent", crmkit::Value("a0A5e000001AbCdEAA"), "a0A5e000001AbCd", true},
      {"another record", crmkit::Value("a0A5e000001AbCeEAA"), "a0A5e000001AbCdEAA", false},
      // Ids tell case apart: these are two records.
      {"case differs in the body", crmkit::Value("a0A5e000001abcd"), "a0A5e000001AbCd", false},
      {"link removed", null, "a0A5e000001AbCdEAA", false},
      {"link added", crmkit::Value("a0A5e000001AbCdEAA"), "", false},
  };
  for (const TextCase& c : ids) EXPECT_EQ(SameRecordID(c.stored, c.sent), c.same) << c.name;

  struct NumberCase {
    const char* name;
    Stored stored;
    std::int64_t sent;
    bool same;
  };
  const NumberCase numbers[] = {
      {"as Salesforce answers it", crmkit::Value(5.0), 5, true},
      {"a whole number", crmkit::Value(5), 5, true},
      {"another number", crmkit::Value(4.0), 5, false},
      {"a fraction", crmkit::Value(5.5), 5, false},
      {"null", null, 0, false},
      {"text", crmkit::Value("5"), 5, false},
  };
  for (const NumberCase& c : numbers) EXPECT_EQ(SameNumber(c.stored, c.sent), c.same) << c.name;

  struct InstantCase {
    const char* name;
    Stored stored;
    const char* sent;
    bool same;
  };
  const InstantCase instants[] = {
      {"as Salesforce answers it", crmkit::Value("2024-06-20T09:54:00.000+0000"),
       "2024-06-20T11:54:00+02:00", true},
      {"the fraction the job never sends", crmkit::Value("2024-06-20T09:54:00.000+0000"),
       "2024-06-20T09:54:00.750Z", true},
      {"a second apart", crmkit::Value("2024-06-20T09:54:01.000+0000"), "2024-06-20T09:54:00Z",
       false},
      {"an offset without a colon", crmkit::Value("2024-06-20T04:54:00.000-0500"),
       "2024-06-20T09:54:00Z", true},
      {"RFC 3339", crmkit::Value("2024-06-20T09:54:00Z"), "2024-06-20T09:54:00Z", true},
      {"null", null, "2024-06-20T09:54:00Z", false},
      {"not a date", crmkit::Value("yesterday"), "2024-06-20T09:54:00Z", false},
  };
  for (const InstantCase& c : instants)
    EXPECT_EQ(SameInstant(c.stored, At(c.sent)), c.same) << c.name;
}

}  // namespace
}  // namespace salesforce
