#include "platform/form.h"

#include <gtest/gtest.h>

namespace {

TEST(Form, EncodesKeysInByteOrderWithEscapedValues) {
  EXPECT_EQ(platform::EncodeForm({}), "");
  EXPECT_EQ(platform::EncodeForm(
                {{"scope", {"connect.api.read"}}, {"grant_type", {"client_credentials"}}}),
            "grant_type=client_credentials&scope=connect.api.read");
  EXPECT_EQ(platform::EncodeForm({{"organizationId", {"a b/c"}}, {"limit", {"200"}}}),
            "limit=200&organizationId=a+b%2Fc");
  EXPECT_EQ(platform::EncodeForm({{"k", {}}, {"a", {"1", "2"}}}), "a=1&a=2");
  // Upper case sorts before lower case in byte order.
  EXPECT_EQ(platform::EncodeForm({{"b", {"x"}}, {"B", {"y"}}, {"anchor", {""}}}),
            "B=y&anchor=&b=x");
}

TEST(Form, EscapesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(platform::QueryEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(platform::QueryEscape("a b+&=/?%:"), "a+b%2B%26%3D%2F%3F%25%3A");
  EXPECT_EQ(platform::QueryEscape("é"), "%C3%A9");
  EXPECT_EQ(platform::QueryEscape("it's = x, y"), "it%27s+%3D+x%2C+y");
  EXPECT_EQ(platform::PathEscape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(platform::PathEscape("A-1_.~"), "A-1_.~");
}

TEST(Form, DecodesAsAServerReadsAnAddress) {
  const struct {
    const char* text;
    bool plusIsBlank;
    const char* want;
  } cases[] = {
      {"KEY%40pp33t", false, "KEY@pp33t"},
      {"WFSIG%2Bmm66s", true, "WFSIG+mm66s"},
      {"%2ftriggers%2Fmanual", false, "/triggers/manual"},
      // "+" is a blank only where a query or a form is read.
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
      // What is no escape stays as written.
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%zz%4G", false, "%zz%4G"},
      {"%%41", false, "%A"},
      {"", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::PercentDecode(c.text, c.plusIsBlank), c.want) << c.text;
}

}  // namespace
