#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"

namespace quorvane::json {
namespace {

TEST(Write, StringEscapes) {
  std::string out;
  append_string(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\0", 17));
  EXPECT_EQ(out, std::string("\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000\""));
}

TEST(Write, CompactAndPretty) {
  Object inner;
  inner.emplace("z", Value(Array{Value(1), Value(), Value(true)}));
  inner.emplace("a", Value(Object{}));
  Object outer;
  outer.emplace("k", Value(std::move(inner)));
  outer.emplace("e", Value(Array{}));
  Value value(std::move(outer));
  EXPECT_EQ(write(value), R"({"e":[],"k":{"a":{},"z":[1,null,true]}})");
  EXPECT_EQ(write_pretty(value),
            "{\n  \"e\": [],\n  \"k\": {\n    \"a\": {},\n    \"z\": [\n      1,\n      null,\n"
            "      true\n    ]\n  }\n}");
  EXPECT_EQ(parse(write_pretty(value)), value);
}

TEST(Write, NumbersMadeInMemory) {
  EXPECT_EQ(write(Value(std::int64_t{-42})), "-42");
  EXPECT_EQ(write(Value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(write(Value(1.0)), "1.0");
  EXPECT_EQ(write(Value(0.1)), "0.1");
  EXPECT_EQ(write(Value(1.0 / 0.0)), "null");
  Result<Value> again = parse(write(Value(123456.789)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->as_number().as_double(), 123456.789);
}

TEST(Write, ParsedTextRoundTrips) {
  const std::string text = R"({"a":[1,-2,3.25,"x\n\u0001"],"b":{"c":null,"d":false}})";
  Result<Value> parsed = parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(write(*parsed), text);
}

}  // namespace
}  // namespace quorvane::json
