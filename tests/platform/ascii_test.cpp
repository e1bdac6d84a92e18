// ASCII folding must not depend on a locale, and the loopback test must not
// take a name that merely starts like an address for this machine.

#include <gtest/gtest.h>

#include "platform/ascii.h"

namespace {

using platform::ascii::EqualFold;
using platform::ascii::IsLoopbackHost;
using platform::ascii::Lower;

TEST(Ascii, FoldsAsciiLettersOnly) {
  EXPECT_EQ(Lower("Content-TYPE: ÉtÉ 42"), "content-type: ÉtÉ 42");
  EXPECT_TRUE(EqualFold("LOCATION", "location"));
  EXPECT_FALSE(EqualFold("location", "locations"));
  // Bytes above 0x7F are compared as they are.
  EXPECT_FALSE(EqualFold("\xC3\x89", "\xC3\xA9"));
}

TEST(Ascii, LoopbackHosts) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.255.255.254", true},
      {"[::1]", true},
      {"localhost.example", false},
      {"127.example.com", false},
      {"128.0.0.1", false},
      {"[::2]", false},
      {"", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
