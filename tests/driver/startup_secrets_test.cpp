// Secrets read from the files NAME_FILE names: the content as it is but for
// one final line feed, and every way the file or the variables can be wrong,
// none of which may show the content.

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvansync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Puts real files in a temporary directory, points NAME_FILE variables at them through ScopedEnv,
// and checks what RequiredSecretEnv and SecretEnv return. The first three tests cover values: the
// file's content, an empty plain variable next to a file, and a plain variable without a file. The
// last one covers errors, where both functions must give the same message. Variables live only as
// long as their ScopedEnv object, so each lookup has to happen inside that object's scope.
TEST(SecretFromFile, TheContentWithOneFinalLineFeedDropped) {
  const testsupport::TempDir dir;
  const struct {
    const char* name;
    std::string content;
    std::string value;
  } cases[] = {
      {"final line feed", "s3cret\n", "s3cret"},
      {"none", "s3cret", "s3cret"},
      {"only one of two", "s3cret\n\n", "s3cret\n"},
      // A Workflows address: its "&" must survive, as no shell reads the file.
      {"address with a query", "https://x.example/p?a=1&sig=abc\n",
       "https://x.example/p?a=1&sig=abc"},
      {"blanks are the secret's", " s3cret \r\n", " s3cret \r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row rewrites the same file, so the content of the row before must be fully replaced.
    ASSERT_TRUE(dir.WriteFile("secret", c.content));
    // The plain variable is cleared explicitly, because a value inherited from the machine would
    // join the file variable and turn the row into the "both are set" error.
    const testsupport::ScopedEnv env{{"WITHSECURE_SECRET", std::nullopt},
                                     {"WITHSECURE_SECRET_FILE", (dir.path() / "secret").string()}};
    const auto value = RequiredSecretEnv("WITHSECURE_SECRET");
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, c.value);
  }
}

// The env file beside the unit's credentials may still hold "NAME=" lines.
TEST(SecretFromFile, AnEmptyVariableBesideTheFileCountsAsUnset) {
  const testsupport::TempDir dir;
  ASSERT_TRUE(dir.WriteFile("secret", "s3cret\n"));
  // An empty string is set here rather than nullopt: the variable exists but must not trigger the
  // error for having both.
  const testsupport::ScopedEnv env{{"WITHSECURE_SECRET", ""},
                                   {"WITHSECURE_SECRET_FILE", (dir.path() / "secret").string()}};
  EXPECT_EQ(RequiredSecretEnv("WITHSECURE_SECRET"), "s3cret");
}

TEST(SecretFromFile, WithoutTheFileVariableTheVariableServesAsBefore) {
  const testsupport::ScopedEnv env{{"SALESFORCE_PWD", "pw"}, {"SALESFORCE_PWD_FILE", ""}};
  EXPECT_EQ(RequiredSecretEnv("SALESFORCE_PWD"), "pw");
  // This second scope changes only the plain variable. The outer one still holds the empty
  // SALESFORCE_PWD_FILE, so neither source gives a value for the checks below.
  const testsupport::ScopedEnv unset{{"SALESFORCE_PWD", std::nullopt}};
  ASSERT_FALSE(RequiredSecretEnv("SALESFORCE_PWD"));
  EXPECT_EQ(RequiredSecretEnv("SALESFORCE_PWD").error().message,
            "Environment variable SALESFORCE_PWD is not set");
  // Optional secrets stay optional.
  EXPECT_EQ(SecretEnv("SALESFORCE_PWD"), "");
}

TEST(SecretFromFile, UnusableFileOrBothVariablesIsAnErrorWithoutTheContent) {
  const testsupport::TempDir dir;
  ASSERT_TRUE(dir.WriteFile("secret", "Content-Of-The-Secret\n"));
  // Dropping the one final line feed leaves nothing, so this file counts as empty although it is
  // one byte long.
  ASSERT_TRUE(dir.WriteFile("empty", "\n"));
  // 64 * 1024 + 1 is 65537 bytes, the smallest size above the 65536 that the error message names.
  ASSERT_TRUE(dir.WriteFile("huge", std::string(64 * 1024 + 1, 'x')));
  // Anything after a NUL would be lost on the way to the service.
  ASSERT_TRUE(dir.WriteFile("nul", std::string("Content-Of-The-Secret") + '\0' + "junk\n"));
  // Opening a FIFO for reading normally blocks until a writer appears. There is none here, so a
  // reader that did not deal with this would hang the test rather than fail it.
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  const struct {
    const char* name;
    std::optional<std::string> value;
    std::string file;
    std::string error;
  } cases[] = {
      {"both", "Content-Of-The-Secret", path("secret"),
       "Environment variables TEAMS_CLIENT_SECRET and TEAMS_CLIENT_SECRET_FILE are both set: set "
       "either TEAMS_CLIENT_SECRET or TEAMS_CLIENT_SECRET_FILE, not both"},
      {"missing", std::nullopt, path("missing"),
       "Environment variable TEAMS_CLIENT_SECRET_FILE: \"" + path("missing") +
           "\" cannot be read: No such file or directory"},
      {"FIFO", std::nullopt, fifo,
       "Environment variable TEAMS_CLIENT_SECRET_FILE: \"" + fifo +
           "\" cannot be read: not a regular file"},
      {"too large", std::nullopt, path("huge"),
       "Environment variable TEAMS_CLIENT_SECRET_FILE: \"" + path("huge") +
           "\" cannot be read: larger than 65536 bytes"},
      {"empty", std::nullopt, path("empty"),
       "Environment variable TEAMS_CLIENT_SECRET_FILE: \"" + path("empty") + "\" is empty"},
      {"a NUL byte", std::nullopt, path("nul"),
       "Environment variable TEAMS_CLIENT_SECRET_FILE: \"" + path("nul") + "\" holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ScopedEnv env{{"TEAMS_CLIENT_SECRET", c.value},
                                     {"TEAMS_CLIENT_SECRET_FILE", c.file}};
    // An optional secret may be unset but not misconfigured, so SecretEnv has to fail here just as
    // RequiredSecretEnv does.
    for (const auto& result :
         {SecretEnv("TEAMS_CLIENT_SECRET"), RequiredSecretEnv("TEAMS_CLIENT_SECRET")}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
      // The marker stands in the plain variable and in the files "secret" and "nul". The match is
      // case-sensitive, so the path in the message, ending in lower-case "secret", does not trip
      // it.
      EXPECT_THAT(result.error().message, Not(HasSubstr("Content-Of")));
    }
  }
}

}  // namespace
}  // namespace orvansync
