// Start-up of the real program: .env handling, log level and the first
// required variable.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "startup_texts.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

using Env = std::map<std::string, std::string>;

// Starts the built program as a child process, in a fresh directory that may hold a .env file, and
// judges it by its output and exit status. RunProgram prepares the directory and the environment,
// and LogPattern turns the expected lines into one regular expression. The table test matches the
// whole standard output, so a missing, extra or reordered line fails. The last test instead looks
// for texts that must not appear.
const std::string kNoEnvFile = "No .env file to load, getting environement variable.";
using startup_texts::kTeamsMissing;

// The title goes into the pattern unescaped, so it must hold no regular expression characters; the
// message is quoted and may hold any.
struct Line {
  const char* title;  // "INFO", "FTAL", ...
  std::string message;
};

// Log lines carry the local time, so they are matched as a pattern.
std::string LogPattern(const std::vector<Line>& lines) {
  // With no lines the pattern stays empty, and a full match then accepts only empty output. That
  // is how rows with an empty `want` check for silence.
  std::string pattern;
  for (const Line& line : lines)
    pattern += std::string(R"(\[)") + line.title + R"(\] \d{4}/\d{2}/\d{2} \d{2}:\d{2} )" +
               RE2::QuoteMeta(line.message) + R"(\n)";
  return pattern;
}

// The child gets exactly `env`, plus the sanitizer settings of a sanitizer
// build, which do not change what the program does.
testsupport::RunResult RunProgram(const std::optional<std::string>& dotenv, Env env) {
  // emplace keeps an entry that is already there, so a value given by the case wins. `env` is a
  // copy, so the caller's table is not changed.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.emplace(name, value);
  // The directory must outlive the child, which runs inside it; that way a .env lying where the
  // tests were started is not picked up.
  const testsupport::TempDir dir;
  // nullopt means no file at all, which differs from a file that sets nothing: only the former
  // makes the program log the kNoEnvFile line.
  if (dotenv) {
    EXPECT_TRUE(dir.WriteFile(".env", *dotenv));
  }
  auto result = testsupport::RunProcess(
      {.program = ORVANSYNC_BINARY, .env = std::move(env), .workingDir = dir.path().string()});
  EXPECT_TRUE(result.has_value()) << result.error().message;
  // If the child could not be run, the failure is already recorded and a default result lets the
  // caller carry on.
  return result.value_or(testsupport::RunResult{});
}

TEST(Startup, EnvFileLogLevelAndFirstRequiredVariable) {
  // Several rows use "verbose", a level that silences later lines, as a probe. In the malformed
  // .env row it stands before the faulty line; the FTAL line still appears, which shows that the
  // level was not applied.
  const struct {
    const char* name;
    std::optional<std::string> dotenv;
    Env env;
    std::vector<Line> want;
  } cases[] = {
      {"nothing configured", std::nullopt, {}, {{"INFO", kNoEnvFile}, {"FTAL", kTeamsMissing}}},
      {"error level still shows the .env line, logged before the level is set",
       std::nullopt,
       {{"LOG_LEVEL", "error"}},
       {{"INFO", kNoEnvFile}, {"FTAL", kTeamsMissing}}},
      {"unknown level silences everything after the .env line",
       std::nullopt,
       {{"LOG_LEVEL", "verbose"}},
       {{"INFO", kNoEnvFile}}},
      {"unknown level with a .env prints nothing",
       "# nothing to set\n",
       {{"LOG_LEVEL", "verbose"}},
       {}},
      {"level taken from .env", "LOG_LEVEL=verbose\n", {}, {}},
      {"environment level wins over .env, names ignore case",
       "LOG_LEVEL=verbose\n",
       {{"LOG_LEVEL", "INFO"}},
       {{"FTAL", kTeamsMissing}}},
      {"empty level in the environment is kept and means info",
       "LOG_LEVEL=verbose\n",
       {{"LOG_LEVEL", ""}},
       {{"FTAL", kTeamsMissing}}},
      {"empty TEAMS_URL is missing",
       std::nullopt,
       {{"TEAMS_URL", ""}},
       {{"INFO", kNoEnvFile}, {"FTAL", kTeamsMissing}}},
      {"empty TEAMS_URL is not filled from .env",
       "TEAMS_URL=https://teams.invalid/hook\n",
       {{"TEAMS_URL", ""}},
       {{"FTAL", kTeamsMissing}}},
      // The WithSecure stage reads its two variables in order and stops at the
      // first missing one, before any exchange and before the Salesforce ones.
      {"WithSecure client id is read before the secret",
       std::nullopt,
       {{"TEAMS_URL", "https://teams.invalid/hook"}},
       {{"INFO", kNoEnvFile}, {"FTAL", "Environment variable WITHSECURE_CLIENTID is not set"}}},
      {"missing secret named before a missing Salesforce password",
       std::nullopt,
       {{"TEAMS_URL", "https://teams.invalid/hook"},
        {"WITHSECURE_CLIENTID", "id"},
        {"SALESFORCE_USER", "u"}},
       {{"INFO", kNoEnvFile}, {"FTAL", "Environment variable WITHSECURE_SECRET is not set"}}},
      {"malformed .env applies nothing, not even the lines before the fault",
       "LOG_LEVEL=verbose\nthis line has no separator\n",
       {},
       {{"INFO", kNoEnvFile}, {"FTAL", kTeamsMissing}}},
  };
  for (const auto& c : cases) {
    const testsupport::RunResult got = RunProgram(c.dotenv, c.env);
    EXPECT_TRUE(RE2::FullMatch(got.out, LogPattern(c.want))) << c.name << "\nstdout:\n"
                                                             << got.out << "stderr:\n"
                                                             << got.err;
    // Each row leaves something required unset, so the program must end with status 1 even when
    // the log level hides the reason.
    EXPECT_EQ(got.exitStatus, 1) << c.name;
  }
}

TEST(Startup, TeamsAddressFromEnvFileIsUsedAndNeverLogged) {
  // The child's environment has no TEAMS_URL, so the address can only come from the file.
  const testsupport::RunResult got =
      RunProgram("TEAMS_URL=https://teams.invalid/webhook/secret-key\n", {});
  // Had the file not been loaded, this line would be in the output and the checks below would
  // prove nothing about the address.
  EXPECT_EQ(got.out.find(kNoEnvFile), std::string::npos) << got.out;
  EXPECT_EQ(got.out.find("TEAMS_URL"), std::string::npos) << got.out;
  EXPECT_EQ(got.out.find("secret-key"), std::string::npos) << got.out;
  // Standard error is searched too, as the key must not leak through either stream.
  EXPECT_EQ(got.err.find("secret-key"), std::string::npos) << got.err;
}

}  // namespace
