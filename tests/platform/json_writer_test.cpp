#include "platform/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(JsonWriter, QuotesStringsSafeForHtml) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"<b>1</b> & co", R"("\u003cb\u003e1\u003c/b\u003e \u0026 co")"},
      {"quote \" back \\", R"("quote \" back \\")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f", R"("\u001f")"},
      {"Résumé pour la tâche", "\"Résumé pour la tâche\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"\xc3", R"("\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::json::Quote(c.in), c.out);
}

TEST(JsonWriter, WritesNumbers) {
  std::string out;
  platform::json::AppendInt(out, -42);
  EXPECT_EQ(out, "-42");
  out.clear();
  EXPECT_TRUE(platform::json::AppendDouble(out, 3.0));
  EXPECT_EQ(out, "3");
  out.clear();
  EXPECT_TRUE(platform::json::AppendDouble(out, 1.5));
  EXPECT_EQ(out, "1.5");
  out.clear();
  EXPECT_FALSE(platform::json::AppendDouble(out, std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(platform::json::AppendDouble(out, std::nan("")));
}

}  // namespace
