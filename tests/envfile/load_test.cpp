/*
 * Loads small env files into the real process environment and checks which variables end up set,
 * and with what error a load fails. The fixture clears the test names and moves into a temporary
 * directory, so relative names such as ".env" resolve there. Tests write their files, call
 * envfile, then read the result back through Get. Environment and working directory belong to the
 * whole process, so these tests must not run at the same time in one process.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "envfile/envfile.h"
#include "envfile/envfile_internal.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;

// Variables touched by these tests; all are removed around each test.
const char* const kNames[] = {"ENVF_T_SET", "ENVF_T_EMPTY", "ENVF_T_NEW",
                              "ENVF_T_A",   "ENVF_T_B",     "ENVF_T_NUL"};

// Keeps an unset variable (nullopt) apart from one set to "", which several tests depend on. The
// value is copied because a later setenv or unsetenv may invalidate getenv's pointer.
std::optional<std::string> Get(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) unsetenv(name);
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has already left the temporary directory by
  // then.
  void TearDown() override {
    std::filesystem::current_path(previousDir_);
    for (const char* name : kNames) unsetenv(name);
  }
  // Returns the file's path under dir_. A failed write is recorded without stopping the test.
  std::string Write(const std::string& name, const std::string& text) {
    EXPECT_TRUE(dir_.WriteFile(name, text));
    return (dir_.path() / name).string();
  }

  testsupport::TempDir dir_;
  std::filesystem::path previousDir_;
};

TEST_F(LoadTest, ExistingVariablesWinEvenWhenEmpty) {
  setenv("ENVF_T_SET", "env", 1);
  setenv("ENVF_T_EMPTY", "", 1);
  const std::string file = Write("a.env", "ENVF_T_SET=file\nENVF_T_EMPTY=file\nENVF_T_NEW=file\n");

  ASSERT_TRUE(envfile::Load({file}));
  EXPECT_EQ(Get("ENVF_T_SET"), "env");
  EXPECT_EQ(Get("ENVF_T_EMPTY"), "");
  EXPECT_EQ(Get("ENVF_T_NEW"), "file");
}

TEST_F(LoadTest, OverloadReplacesExistingVariables) {
  setenv("ENVF_T_SET", "env", 1);
  const std::string file = Write("a.env", "ENVF_T_SET=file\n");

  ASSERT_TRUE(envfile::loadFile(file, true));
  EXPECT_EQ(Get("ENVF_T_SET"), "file");
}

// The first line is valid and comes before the faulty one, yet ENVF_T_A stays unset too: an error
// in a file undoes or prevents all of its settings.
TEST_F(LoadTest, FaultyFileAppliesNothing) {
  const std::string file = Write("bad.env", "ENVF_T_A=1\nno separator here\nENVF_T_B=2\n");

  const platform::Status error = envfile::Load({file});
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message, "Can't separate key from value");
  EXPECT_EQ(Get("ENVF_T_A"), std::nullopt);
  EXPECT_EQ(Get("ENVF_T_B"), std::nullopt);
}

// A name already taken from the first file doesn't stop the second from adding its other names.
TEST_F(LoadTest, FirstFileThatDefinesANameWins) {
  const std::string first = Write("1.env", "ENVF_T_A=first\n");
  const std::string second = Write("2.env", "ENVF_T_A=second\nENVF_T_B=second\n");

  ASSERT_TRUE(envfile::Load({first, second}));
  EXPECT_EQ(Get("ENVF_T_A"), "first");
  EXPECT_EQ(Get("ENVF_T_B"), "second");
}

// The missing file comes first, so a good file after it must have no effect.
TEST_F(LoadTest, FirstErrorStopsBeforeLaterFiles) {
  const std::string good = Write("good.env", "ENVF_T_A=1\n");

  const platform::Status error = envfile::Load({"missing.env", good});
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message, "open missing.env: no such file or directory");
  EXPECT_EQ(Get("ENVF_T_A"), std::nullopt);
}

// The first Load has to precede the Write, while the directory still holds no .env.
TEST_F(LoadTest, NoNameMeansDotEnvInWorkingDirectory) {
  const platform::Status missing = envfile::Load();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open .env: no such file or directory");

  Write(".env", "ENVF_T_A=from dot env\n");
  ASSERT_TRUE(envfile::Load());
  EXPECT_EQ(Get("ENVF_T_A"), "from dot env");
}

// The s suffix keeps the literal's full length; as a plain C string it would end at the NUL, and
// the ENVF_T_A line would be lost.
TEST_F(LoadTest, UnsettableVariablesAreSkipped) {
  // An empty name and a value with a NUL byte cannot be set as given.
  const std::string file = Write("a.env", "=v\nENVF_T_NUL=a\0b\nENVF_T_A=1\n"s);

  ASSERT_TRUE(envfile::Load({file}));
  EXPECT_EQ(Get("ENVF_T_NUL"), std::nullopt);
  EXPECT_EQ(Get("ENVF_T_A"), "1");
}

TEST_F(LoadTest, DirectoryGivesReadError) {
  std::filesystem::create_directory(dir_.path() / "sub");

  const auto got = envfile::readFile("sub");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "read sub: is a directory");
}

}  // namespace
