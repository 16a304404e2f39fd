/*
 * Checks the JSON writer: string escapes, compact and pretty layout, numbers made in memory, and
 * parsed text written back. For escapes, escaped_byte_by_byte serves as a plain second
 * implementation, against which the exhaustive test holds both append_string and escaped_size.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/value.hpp"

namespace quorvane::json {
namespace {

TEST(Write, StringEscapes) {
  std::string out;
  // The length 17 takes in the zero byte at the end. The slash, 7f and the UTF-8 bytes pass
  // through unescaped.
  append_string(out, std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9\0", 17));
  EXPECT_EQ(out, std::string("\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\\u0000\""));
}

// One byte at a time, as JSON escapes it, for comparison with the writer,
// which looks at many bytes at once.
std::string escaped_byte_by_byte(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Every byte value at every place of texts longer than the writer's stride,
// alone among plain bytes or among bytes of its own kind, and texts shorter
// than the stride: the escapes are found wherever they stand.
TEST(Write, EveryByteIsEscapedWhereverItStands) {
  // The lengths lie just below, at and just above 16; 47 is two sixteens and 15 more.
  for (const std::size_t length :
       {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{47}})
    for (int value = 0; value < 256; ++value)
      for (std::size_t place = 0; place < length; ++place)
        for (const char filler : {'a', static_cast<char>(value)}) {
          std::string text(length, filler);
          text[place] = static_cast<char>(value);
          // A quote at the end makes sure that the search goes on after the first escape.
          if (filler == 'a' && place + 1 < length) text[length - 1] = '"';
          // The "x" must survive, since append_string adds to what the string already holds.
          std::string out = "x";
          append_string(out, text);
          const std::string expected = escaped_byte_by_byte(text);
          ASSERT_EQ(out, "x" + expected) << "byte " << value << " at " << place << " of " << length;
          ASSERT_EQ(escaped_size(text), expected.size()) << "byte " << value << " at " << place;
        }
}

TEST(Write, CompactAndPretty) {
  // Keys go in out of order, "z" before "a" and "k" before "e", and come out sorted.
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
  // JSON has no infinity, so null is written.
  EXPECT_EQ(write(Value(1.0 / 0.0)), "null");
  Result<Value> again = parse(write(Value(123456.789)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->as_number().as_double(), 123456.789);
}

TEST(Write, ParsedTextRoundTrips) {
  // Exact equality needs text that is already compact and has its keys in byte order.
  const std::string text = R"({"a":[1,-2,3.25,"x\n\u0001"],"b":{"c":null,"d":false}})";
  Result<Value> parsed = parse(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(write(*parsed), text);
}

}  // namespace
}  // namespace quorvane::json
