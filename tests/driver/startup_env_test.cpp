// The start-up's readers of single variables: required and optional values,
// the modes' variables and the proxies.

#include <cstddef>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "startup.h"
#include "support/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

// Sets start-up variables through ScopedEnv, calls the reader under test and compares the value or
// the exact error text it returns. Readers that can fail hand back a result that tests false when
// it holds an error, so the table loops assert which side they are on before they read it. Each
// ScopedEnv lives for one row or one block, which keeps a row's setting apart from the next one's.
constexpr char kName[] = "ORVANSYNC_STARTUP_TEST_VARIABLE";

TEST(CheckEnv, UnsetAndEmptyAreAlikeAndOnlyAMissingRequiredOneFails) {
  const struct {
    // No value leaves the variable unset, while "" sets it to nothing; both need a row because
    // they must end alike.
    std::optional<std::string> value;
    // An empty fallback is what makes the variable required: "" with "default" gives "default", ""
    // with "" gives the error.
    const char* fallback;
    std::optional<std::string> want;  // none: the error
  } cases[] = {
      {"set", "", "set"},
      {"set", "default", "set"},
      {std::nullopt, "default", "default"},
      {"", "default", "default"},
      {std::nullopt, "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const ScopedEnv env{{kName, c.value}};
    const auto got = orvansync::checkEnv(kName, c.fallback);
    const std::string label = c.value.value_or("(unset)") + " / " + c.fallback;
    if (c.want) {
      // Must be an ASSERT: the next line dereferences the result.
      ASSERT_TRUE(got) << label;
      EXPECT_EQ(*got, *c.want) << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().message,
                "Environment variable ORVANSYNC_STARTUP_TEST_VARIABLE is not set");
    }
  }
}

TEST(RunModes, EachFlagTakesItsFourWordsAndNamesAnyOther) {
  const struct {
    const char* name;
    // A plain function pointer, so that one loop runs all the rows against each reader.
    platform::Result<bool> (*read)();
    // The words the error gives for switching the mode on and off; they differ per flag and are
    // compared literally.
    const char* on;
    const char* off;
  } flags[] = {
      {"ORVANSYNC_DRY_RUN", orvansync::DryRunFromEnv, "dry run", "normal run"},
      {"ORVANSYNC_SKIP_UNCHANGED", orvansync::SkipUnchangedFromEnv,
       "write only the records that changed", "write every record"},
      {"ORVANSYNC_MARK_VANISHED", orvansync::MarkVanishedFromEnv,
       "mark what WithSecure no longer lists", "leave it as it is"},
  };
  // The words are case-sensitive: "true" switches the mode on, "TRUE" is refused.
  const struct {
    std::optional<std::string> value;
    std::optional<bool> want;
  } cases[] = {
      {std::nullopt, false}, {"", false},    {"0", false},           {"false", false},
      {"1", true},           {"true", true}, {"TRUE", std::nullopt}, {"yes", std::nullopt},
  };
  for (const auto& flag : flags) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}={}", flag.name, c.value.value_or("(unset)")));
      const ScopedEnv env{{flag.name, c.value}};
      const auto got = flag.read();
      if (c.want) {
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *c.want);
      } else {
        ASSERT_FALSE(got);
        // Reads c.value without a check, so a row that expects the error must carry a text; an
        // unset one would have nothing to quote.
        EXPECT_EQ(got.error().message,
                  fmt::format("Environment variable {} has an invalid value '{}': allowed are 1 or "
                              "true ({}), 0, false or empty ({})",
                              flag.name, *c.value, flag.on, flag.off));
      }
    }
  }
}

TEST(RunModes, BatchSizeDefaultsToOneRequestPerRecord) {
  {
    const ScopedEnv env{{"SALESFORCE_BATCH_SIZE", std::nullopt}};
    // Compares the result itself with the number, so an error fails the comparison instead of
    // being dereferenced.
    EXPECT_EQ(orvansync::BatchSizeFromEnv(), std::size_t{1});
  }
  {
    // 200 is the largest size taken and 201, below, the first one refused.
    const ScopedEnv env{{"SALESFORCE_BATCH_SIZE", "200"}};
    EXPECT_EQ(orvansync::BatchSizeFromEnv(), std::size_t{200});
  }
  const ScopedEnv env{{"SALESFORCE_BATCH_SIZE", "201"}};
  const auto refused = orvansync::BatchSizeFromEnv();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Environment variable SALESFORCE_BATCH_SIZE is '201': it must be a whole number from "
            "2 to 200 for batch mode, or 1 (or empty, or unset) for one request per record");
}

TEST(RunModes, MetricsFileIsTakenAsItStands) {
  // A relative path with a blank in it must come back unchanged.
  const ScopedEnv env{{"ORVANSYNC_METRICS_FILE", "relative dir/orvansync.prom"}};
  EXPECT_EQ(orvansync::MetricsFileFromEnv(), "relative dir/orvansync.prom");
}

// Upper case first for each scheme; an empty variable counts as unset.
TEST(Proxies, AreReadInEitherCaseUpperCaseFirst) {
  const struct {
    const char* name;
    // Rows fill these by position, upper case before lower case and HTTPS before HTTP; {} means
    // unset.
    std::optional<std::string> HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy;
    // The HTTPS proxy comes first, then the HTTP one; "" means no proxy for that scheme.
    platform::Proxies want;
  } cases[] = {
      {"none", {}, {}, {}, {}, {}},
      {"upper", "http://u:8080", {}, "http://v:8080", {}, {"http://u:8080", "http://v:8080"}},
      {"lower", {}, "http://l:1", {}, "http://m:1", {"http://l:1", "http://m:1"}},
      {"both, upper wins",
       "http://U:1",
       "http://l:1",
       "http://V:1",
       "http://m:1",
       {"http://U:1", "http://V:1"}},
      {"empty upper falls back", "", "http://l:1", "", "http://m:1", {"http://l:1", "http://m:1"}},
      {"one scheme only", {}, "http://l:1", {}, {}, {"http://l:1", ""}},
  };
  for (const auto& c : cases) {
    // Sets or clears all four in every row, so that proxies configured on the machine cannot leak
    // into the result.
    const ScopedEnv env{{"HTTPS_PROXY", c.HTTPS_PROXY},
                        {"https_proxy", c.https_proxy},
                        {"HTTP_PROXY", c.HTTP_PROXY},
                        {"http_proxy", c.http_proxy}};
    const platform::Proxies got = orvansync::ReadProxies();
    EXPECT_EQ(got.https, c.want.https) << c.name;
    EXPECT_EQ(got.http, c.want.http) << c.name;
  }
}

}  // namespace
