#include "crmkit/json.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace crmkit {
namespace {

// Integers that fit 64 signed bits stay integers; every other number, however
// it is written, reads as floating point instead of failing the answer.
TEST(DecodeJSONTest, NumbersBeyondSixtyFourBitsReadAsFloatingPoint) {
  const struct {
    std::string text;
    Value want;
  } cases[] = {
      {"9223372036854775807", Value(std::int64_t{9223372036854775807})},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"100000000000000000000", Value(1e20)},
      {R"({"a":[1,123456789012345678901234567890],"b":"99999999999999999999999"})",
       Value(Value::Object{{"a", Value::List{1, 123456789012345678901234567890.0}},
                           {"b", "99999999999999999999999"}})},
  };
  for (const auto& c : cases) {
    const auto got = DecodeJSON(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(DecodeJSONTest, MalformedNumbersStillFail) {
  for (const char* text : {"-", "01234567890123456789012", "[1e99999999999999999999]",
                           "123456789012345678901234567890x", R"({"a":--1})"}) {
    const auto got = DecodeJSON(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message.rfind("json: ", 0), 0u) << got.error().message;
  }
}

// A record holding a number of 2^64 or more is written as a 20-digit integer;
// reading that text back gives the same number.
TEST(DecodeJSONTest, WrittenBigNumbersReadBack) {
  const Value::Object record{{"Big__c", 18446744073709551616.0}, {"Huge__c", 1e20}};
  const auto text = EncodeJSON(record);
  ASSERT_TRUE(text.has_value());
  const auto back = DecodeJSON(*text);
  ASSERT_TRUE(back.has_value()) << *text << ": " << back.error().message;
  EXPECT_EQ(*back, Value(record)) << *text;
}

// Answers are decoded one after another with the same parser: a large one, a
// refused one and a small one must each read as if they came first.
TEST(DecodeJSONTest, EachAnswerReadsOnItsOwn) {
  Value::List many;
  for (int i = 0; i < 5000; ++i) many.push_back(Value(std::string(40, 'x')));
  const Value::Object large{{"records", Value(many)}};
  const auto largeText = EncodeJSON(large);
  ASSERT_TRUE(largeText.has_value());

  const auto first = DecodeJSON(*largeText);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Value(large));
  EXPECT_FALSE(DecodeJSON(R"({"records":[1,2)").has_value());
  const auto small = DecodeJSON(R"({"id":"a01","success":true})");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small,
            Value(Value::Object{{"id", Value(std::string("a01"))}, {"success", Value(true)}}));
}

// Only the members a write sends go into its body; the order stays that of
// the names.
TEST(EncodeJSONTest, KeepsOnlyTheChosenMembers) {
  const Value::Object record{{"Id", Value(std::string("a01"))},
                             {"Name", Value(std::string("n"))},
                             {"attributes", Value(std::string("t"))},
                             {"Z__c", Value(std::int64_t{3})}};
  const auto text = EncodeJSON(
      record, [](const std::string& name) { return name != "Id" && name != "attributes"; });
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"Name":"n","Z__c":3})");
  const Value::Object bad{{"Skipped", Value(std::numeric_limits<double>::infinity())},
                          {"Kept", Value(true)}};
  EXPECT_EQ(EncodeJSON(bad, [](const std::string& name) { return name == "Kept"; }).value(),
            R"({"Kept":true})");
}

}  // namespace
}  // namespace crmkit
