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

}  // namespace
