/*
 * Feeds env file text to the parser through an in-memory stream and compares the variables and the
 * error that come back. A table of accepted files carries most of the rules and runs through a
 * single loop; the tests after it cover what is refused. Parse returns a value and an optional
 * error side by side, so a failed parse can still hand over variables. How many survive depends on
 * the failure: a line without separator keeps those read before it, while an overlong line or a
 * broken stream leaves none.
 */
#include <optional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "envfile/envfile.h"
#include "envfile/envfile_internal.h"

namespace {

using envfile::EnvMap;

// Parse reads from a stream, so the text is wrapped in one. A string stream passes bytes through
// unchanged, which the rows with carriage returns and invalid UTF-8 rely on.
platform::Partial<EnvMap> ParseText(const std::string& text) {
  std::istringstream in(text);
  return envfile::Parse(in);
}

// One file that must parse. There is no field for an expected error, because the loop demands that
// no row gives one; a text that must be refused belongs in the failure tests below.
struct Case {
  const char* name;
  // Filled from string literals, so a NUL byte written in a row would end the text there.
  std::string text;
  // The complete map, not a subset: a variable too many fails the row just as a missing one does.
  EnvMap want;
};

// File text -> variables. Each case names the rule it pins down.
const Case kCases[] = {
    {"plain lines", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
    {"last line without line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
    {"later line replaces earlier", "A=1\nA=2\n", {{"A", "2"}}},
    {"empty value", "A=\nB=   \n", {{"A", ""}, {"B", ""}}},
    {"crlf line ends", "A=1\r\nB=\"x\"\r\nC=$A\r\n", {{"A", "1"}, {"B", "x"}, {"C", "1"}}},
    {"comment and blank lines skipped", "# top\n\n   # indented\n\t\nA=1\n", {{"A", "1"}}},
    {"unicode white space lines skipped", "\xc2\xa0\n\xe3\x80\x80# note\nA=1\n", {{"A", "1"}}},

    // Names.
    {"spaces around name and value", "  A  =  hello world  \n", {{"A", "hello world"}}},
    {"inner space of a name stays", "MY VAR=1\n", {{"MY VAR", "1"}}},
    {"export and blank", "export A=1\nexport\tB=2\n", {{"A", "1"}, {"B", "2"}}},
    {"export without blank is part of the name", "exportA=1\n", {{"exportA", "1"}}},
    {"export alone is a name", "export=1\n", {{"export", "1"}}},
    {"name trimmed of ascii space only", "\xc2\xa0K=v\n", {{"\xc2\xa0K", "v"}}},

    // Separators.
    {"colon separates", "A: value\n", {{"A", "value"}}},
    {"equals before colon keeps colons", "A=http://h:8080/x\n", {{"A", "http://h:8080/x"}}},
    {"colon before equals", "A:b=c\n", {{"A", "b=c"}}},

    // Values.
    {"unicode white space trimmed from value",
     "A=\xc2\xa0v\xe2\x80\x83\nB=\xe3\x80\x80w\xc2\x85\n",
     {{"A", "v"}, {"B", "w"}}},
    {"lone invalid byte is not white space", "A= v\x85\n", {{"A", "v\x85"}}},
    {"quotes around invalid utf-8", "A=\"\xff\\n\"\nB='\xfe'\n", {{"A", "\xff\n"}, {"B", "\xfe"}}},
    {"one character values untouched",
     "A=$\nB=\"\nC='\nD=\\\n",
     {{"A", "$"}, {"B", "\""}, {"C", "'"}, {"D", "\\"}}},
    {"empty quotes", "A=\"\"\nB=''\n", {{"A", ""}, {"B", ""}}},
    {"blanks inside quotes kept", "A=\"  x  \"\n", {{"A", "  x  "}}},
    {"unbalanced quotes kept", "A=\"x\nB='y\"\n", {{"A", "\"x"}, {"B", "'y\""}}},

    // Comments.
    {"comment after unquoted value", "A=v # c\nB=w#c\n", {{"A", "v"}, {"B", "w"}}},
    {"hash inside quotes", "A=\"v # x\" # c\nB='v#x'\n", {{"A", "v # x"}, {"B", "v#x"}}},
    {"apostrophe opens quotes up to the end", "A=it's #x\n", {{"A", "it's #x"}}},
    {"hash after closed quotes starts comment", "A=\"a#b\"#c#d\n", {{"A", "a#b"}}},

    // Escapes.
    {"double quotes: newline and return", "A=\"a\\nb\\rc\"\n", {{"A", "a\nb\rc"}}},
    {"double quotes: backslash and quote",
     "A=\"b\\\\s\"\nB=\"say \\\"hi\\\"\"\n",
     {{"A", "b\\s"}, {"B", "say \"hi\""}}},
    {"double quotes: escaped backslash before n", "A=\"\\\\n\"\n", {{"A", "\\n"}}},
    {"double quotes: other escapes drop backslash", "A=\"\\x\\'\"\n", {{"A", "x'"}}},
    {"single quotes are literal", "B=x\nA='a\\nb $B ${B}'\n", {{"B", "x"}, {"A", "a\\nb $B ${B}"}}},
    {"unquoted keeps backslashes", "A=a\\nb\\\\c\n", {{"A", "a\\nb\\\\c"}}},

    // References.
    {"reference with and without braces",
     "B=x\nA=$B-${B}\nC=\"$B\"\n",
     {{"B", "x"}, {"A", "x-x"}, {"C", "x"}}},
    {"unpaired braces vanish", "B=x\nA=${B.$B}\n", {{"B", "x"}, {"A", "x.x"}}},
    {"later or undefined name is empty",
     "A=[$LATER][$NOPE]\nLATER=1\n",
     {{"A", "[][]"}, {"LATER", "1"}}},
    {"process environment not consulted", "A=$PATH\n", {{"A", ""}}},
    {"redefinition sees previous value", "A=1\nA=$A-2\n", {{"A", "1-2"}}},
    {"lowercase ends the name", "B=x\nA=$Bar\n", {{"B", "x"}, {"A", "xar"}}},
    {"dollar before lowercase stays", "A=$lower ${lower}\n", {{"A", "$lower ${lower}"}}},
    {"dollar without name stays", "A=a$ $$\n", {{"A", "a$ $$"}}},
    {"escaped dollar stays unexpanded",
     "B=x\nA=\\$B\nC=\"\\${B}\"\n",
     {{"B", "x"}, {"A", "$B"}, {"C", "${B}"}}},
    {"dollar parenthesis is not looked up",
     "CMD=x\nA=$(CMD) y\n",
     {{"CMD", "x"}, {"A", "(CMD) y"}}},
    {"replacement not scanned again",
     "B=\\$C\nC=z\nA=$B\n",
     {{"B", "$C"}, {"C", "z"}, {"A", "$C"}}},
};

TEST(Parse, TableOfFiles) {
  for (const Case& c : kCases) {
    const platform::Partial<EnvMap> got = ParseText(c.text);
    // The streamed part is evaluated only when the check fails, which is exactly when there is an
    // error to dereference.
    EXPECT_FALSE(got.error.has_value()) << c.name << ": " << got.error->message;
    EXPECT_EQ(got.value, c.want) << c.name;
  }
}

// Parsing ends at the first bad line and returns what came before it. In the first case C=3
// follows BROKEN and must be absent, which tells stopping from skipping. In the other two the hash
// cuts the line before its equals sign: "A#B=1" leaves "A" and "KEY # =x" leaves "KEY", neither
// with a separator.
TEST(Parse, LineWithoutSeparatorFailsAndStopsThere) {
  const struct {
    const char* name;
    std::string text;
    EnvMap partial;
  } cases[] = {
      {"no separator", "A=1\nBROKEN\nC=3\n", {{"A", "1"}}},
      {"hash in the name cuts the separator", "A#B=1\n", {}},
      {"separator only in a comment", "A=1\nKEY # =x\n", {{"A", "1"}}},
  };
  for (const auto& c : cases) {
    const platform::Partial<EnvMap> got = ParseText(c.text);
    // Must be an ASSERT, since the next line dereferences the error. It ends the whole test, so
    // later cases do not run after a failure here.
    ASSERT_TRUE(got.error.has_value()) << c.name;
    EXPECT_EQ(got.error->message, "Can't separate key from value") << c.name;
    EXPECT_EQ(got.value, c.partial) << c.name;
  }
}

// The longest accepted line has 65535 bytes. With CRLF the carriage return takes one of them:
// 65534 bytes and "\r" just fit, 65535 bytes and "\r" make 65536 and fail. A missing final line
// feed changes nothing about the limit.
TEST(Parse, LineLengthLimit) {
  // Line lengths count the bytes before the line feed, a carriage return too.
  const struct {
    // Leaves out the ending, so the "\r" of a CRLF case comes on top of this number.
    std::size_t bytes;  // of the whole line, "A=" included
    const char* ending;
    bool ok;
  } cases[] = {
      {65535, "\n", true}, {65536, "\n", false},  {65535, "", true},
      {65536, "", false},  {65534, "\r\n", true}, {65535, "\r\n", false},
  };
  for (const auto& c : cases) {
    // Two bytes go to "A=", so 65535 gives a value of 65533 characters. The count is unsigned and
    // must stay at 2 or more.
    const std::string line = "A=" + std::string(c.bytes - 2, 'x');
    // The short line in front shows what an overlong line does to variables already read.
    const platform::Partial<EnvMap> got = ParseText("B=1\n" + line + c.ending);
    const std::string label = std::to_string(c.bytes) + " bytes, ending " +
                              (c.ending[0] == '\r' ? "CRLF"
                               : c.ending[0]       ? "LF"
                                                   : "none");
    if (c.ok) {
      EXPECT_FALSE(got.error.has_value()) << label;
      // Also proves that the carriage return is not part of the value: the 65534-byte CRLF case
      // must give 65532 characters.
      EXPECT_EQ(got.value.at("A").size(), c.bytes - 2) << label;
    } else {
      ASSERT_TRUE(got.error.has_value()) << label;
      // Even B from the good first line is gone, unlike after a line without separator.
      EXPECT_TRUE(got.value.empty()) << label;
    }
  }
}

TEST(Parse, ReadErrorGivesErrorAndNothing) {
  std::istringstream in("A=1\n");
  // The text itself would parse. Reads from a stream in this state extract nothing, so unless the
  // state is checked the result would look like that of an empty file.
  in.setstate(std::ios::badbit);
  const platform::Partial<EnvMap> got = envfile::Parse(in);
  EXPECT_TRUE(got.error.has_value());
  EXPECT_TRUE(got.value.empty());
}

// Parse skips blank lines, as the table shows, so the line parser is called directly to reach this
// error.
TEST(ParseLine, EmptyLineIsAnError) {
  const auto got = envfile::parseLine("", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "zero length string");
}

}  // namespace
