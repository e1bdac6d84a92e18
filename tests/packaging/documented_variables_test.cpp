// Every variable of the README's configuration table must also be in the
// places an administrator looks: `orvansync --help`, the man page's
// ENVIRONMENT section and the env file example. A variable added to one and
// forgotten in another leaves an admin with a setting they cannot find.

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSource = fs::path(ORVANSYNC_SOURCE_DIR);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The part of `text` from the line `start` to the next line that begins with
// `next` (or the end); empty when `start` is missing.
std::string Section(const std::string& text, const std::string& start, const std::string& next) {
  const size_t begin = text.find("\n" + start + "\n");
  if (begin == std::string::npos) return "";
  const size_t end = text.find("\n" + next, begin + start.size() + 2);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Names matched by the first group of `pattern`, one per line.
std::set<std::string> Names(const std::string& text, const std::string& pattern) {
  std::set<std::string> names;
  const std::regex re(pattern);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, re)) names.insert(m[1]);
  }
  return names;
}

std::set<std::string> ReadmeTable() {
  return Names(Section(ReadFile(kSource / "README.md"), "## Configuration", "## "),
               R"(^\| `([A-Z][A-Z0-9_]*)` \|)");
}

struct Document {
  const char* name;
  std::function<std::set<std::string>()> variables;
};

const Document kDocuments[] = {
    {"orvansync --help", [] { return Names(orvansync::HelpText(), R"(^  ([A-Z][A-Z0-9_]+) )"); }},
    {"orvansync.1 ENVIRONMENT",
     [] {
       return Names(Section(ReadFile(kSource / "packaging/orvansync.1"), ".SH ENVIRONMENT", ".SH "),
                    R"(^\.B ([A-Z][A-Z0-9_]+)$)");
     }},
    {"orvansync.env.example",
     [] {
       return Names(ReadFile(kSource / "packaging/orvansync.env.example"),
                    R"(^#?([A-Z][A-Z0-9_]+)=)");
     }},
};

TEST(DocumentedVariables, EveryTableVariableIsInHelpManPageAndEnvExample) {
  const std::set<std::string> table = ReadmeTable();
  // The table was found and read: a few variables every mode needs.
  for (const char* required :
       {"LOG_LEVEL", "TEAMS_URL", "WITHSECURE_SECRET", "SALESFORCE_CLIENT_ID"})
    ASSERT_TRUE(table.contains(required)) << required << " not read from the README's table";

  for (const Document& document : kDocuments) {
    const std::set<std::string> documented = document.variables();
    for (const std::string& variable : table) {
      EXPECT_TRUE(documented.contains(variable))
          << variable << " is in the README's table but not in " << document.name;
    }
    // And nothing the job reads is documented there alone (the proxy
    // variables belong to libcurl and are not in the table).
    for (const std::string& variable : documented) {
      if (variable.ends_with("_PROXY")) continue;
      EXPECT_TRUE(table.contains(variable))
          << variable << " is in " << document.name << " but not in the README's table";
    }
  }
}

}  // namespace
