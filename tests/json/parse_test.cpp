/*
 * Checks the JSON parser by its results: error texts with their place, the nesting limit, number
 * classes, key order, string escapes and text cut short. The tests of parse look at the Value or,
 * through error_of, at the message, and the number cases also go through describe_found and write.
 * A separate test drives TextReader call by call and shows that it hands over repeated keys in
 * text order, where parse sorts and merges them.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/text_reader.hpp"
#include "json/value.hpp"

namespace quorvane::json {
namespace {

// A text that parses gives "(parsed)", so a row that wrongly succeeds fails its comparison with a
// readable value and error() is asked only of a failure.
std::string error_of(std::string_view text) {
  Result<Value> parsed = parse(text);
  return parsed ? std::string("(parsed)") : parsed.error();
}

TEST(Parse, SyntaxErrorsCarryTheReaderTextAndPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count bytes within the line, up to the byte where the reader stops. Text that ends too
  // soon gives the column of its last byte, so empty text gives 0 and three spaces give 3.
  // Malformed UTF-8 is reported at the closing quote: the two bytes c0 80 stand in columns 2 and
  // 3, and the error names column 4.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"ab\"", "EOF while parsing an object at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[}", "expected value at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"[1E-", "EOF while parsing a value at line 1 column 4"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      // An exponent past the 32-bit range is refused at the digit that overflows.
      {"1e2147483648", "number out of range at line 1 column 12"},
      {"1e21474836480", "number out of range at line 1 column 12"},
      {"[-2.5E+99999999999]", "number out of range at line 1 column 17"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"{\n  \"a\": [1,\n  2,,\n]}", "expected value at line 3 column 5"},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(error_of(each.text), each.error) << each.text;
  }
}

TEST(Parse, HugeExponentsOfZeroOrTowardsZeroReadAsZero) {
  // These exponents lie outside the 32-bit range too, yet are no error: a zero stays zero whatever
  // its exponent, and a huge negative exponent only brings the value down to zero.
  for (std::string_view text : {"0e99999999999", "0.000E+21474836480", "1e-99999999999"}) {
    Result<Value> value = parse(text);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // success.
    ASSERT_TRUE(value.has_value()) << text << ": " << value.error();
    EXPECT_EQ(value->as_number().as_double(), 0.0) << text;
  }
}

TEST(Parse, NestingStopsAtTheLimit) {
  // 127 open brackets are the deepest that pass. The 128th is refused at its own column, before a
  // closing bracket is reached.
  std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(deepest_allowed).has_value());
  std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(too_deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Objects count towards the limit as arrays do. This text never closes, so the limit has to be
  // reported before the end of the text is met. The 24 characters compared are the message without
  // its place.
  for (int level = 0; level < 200; ++level) objects += "{\"a\":";
  EXPECT_EQ(error_of(objects).substr(0, 24), "recursion limit exceeded");
  // Far deeper than the limit must neither crash nor take long.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
}

TEST(Parse, NumbersKeepTheirClassAndLexeme) {
  struct Case {
    std::string text;
    Number::Class number_class;
    std::string described;
  };
  // The integer classes end at the 64-bit bounds: 18446744073709551615 is 2^64 - 1 and still an
  // integer, while one more becomes floating and is described by its shortest digits. "-0" is
  // floating because an integer cannot hold the sign of zero.
  const Case cases[] = {
      {"0", Number::Class::unsigned_integer, "integer `0`"},
      {"-5", Number::Class::negative_integer, "integer `-5`"},
      {"-0", Number::Class::floating, "floating point `-0.0`"},
      {"5.0", Number::Class::floating, "floating point `5.0`"},
      {"1e3", Number::Class::floating, "floating point `1000.0`"},
      {"1.5", Number::Class::floating, "floating point `1.5`"},
      {"2.5e-7", Number::Class::floating, "floating point `0.00000025`"},
      {"18446744073709551615", Number::Class::unsigned_integer, "integer `18446744073709551615`"},
      {"18446744073709551616", Number::Class::floating, "floating point `18446744073709552000.0`"},
      {"-9223372036854775808", Number::Class::negative_integer, "integer `-9223372036854775808`"},
      {"-9223372036854775809", Number::Class::floating, "floating point `-9223372036854776000.0`"},
      {"1e-400", Number::Class::floating, "floating point `0.0`"},
  };
  for (const Case& each : cases) {
    Result<Value> parsed = parse(each.text);
    ASSERT_TRUE(parsed.has_value()) << each.text << ": " << parsed.error();
    ASSERT_TRUE(parsed->is_number());
    EXPECT_EQ(parsed->as_number().number_class(), each.number_class) << each.text;
    EXPECT_EQ(describe_found(*parsed), each.described) << each.text;
    // "1e3" is described as 1000.0 but written as "1e3", so writing uses the kept text and not the
    // converted value.
    EXPECT_EQ(write(*parsed), each.text) << "the lexeme is written as it was read";
  }
  // 2^63 is one past the largest signed value, and a negative number has no unsigned form; both
  // conversions give no value instead of a wrapped one.
  EXPECT_EQ(parse("9223372036854775808")->as_number().as_i64(), std::nullopt);
  EXPECT_EQ(parse("-1")->as_number().as_u64(), std::nullopt);
}

TEST(Parse, ObjectsSortTheirKeysAndKeepTheLastOfARepeat) {
  Result<Value> parsed = parse(R"({"b":1,"a":2,"b":3,"\u00e9":4,"B":5})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(write(*parsed), "{\"B\":5,\"a\":2,\"b\":3,\"\xc3\xa9\":4}");
  ASSERT_NE(parsed->find("b"), nullptr);
  EXPECT_EQ(parsed->find("b")->as_number().as_u64(), 3u);
  EXPECT_EQ(parsed->find("c"), nullptr);
}

TEST(Parse, StringsResolveEscapesAndSurrogatePairs) {
  Result<Value> parsed = parse(R"("a\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00")");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->as_string(), std::string("a\"\\/\b\f\n\r\t\0\xc3\xa9\xf0\x9f\x98\x80", 16));
  EXPECT_EQ(parse(" \t\r\n[true,false,null] \n")->as_array().size(), 3u);
}

TEST(Parse, TruncatedTextNeverParses) {
  const std::string text =
      R"({"a":[1,-2.5e3,"x\u00e9\n",{"b":null,"c":[true,false]}],"d":"\ud83d\ude00"})";
  ASSERT_TRUE(parse(text).has_value());
  // The outer brace closes with the last byte, so each shorter prefix, the empty one included, is
  // incomplete.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(parse(text.substr(0, length)).has_value()) << length;
  }
}

TEST(Describe, FoundValues) {
  EXPECT_EQ(describe_found(Value()), "null");
  EXPECT_EQ(describe_found(Value(true)), "boolean `true`");
  EXPECT_EQ(describe_found(Value(false)), "boolean `false`");
  EXPECT_EQ(describe_found(Value(-1)), "integer `-1`");
  EXPECT_EQ(describe_found(Value(1.5)), "floating point `1.5`");
  EXPECT_EQ(describe_found(Value("a\"b\\c\n")), R"(string "a\"b\\c\n")");
  // C1 controls are escaped like the C0 ones; the next character is not.
  EXPECT_EQ(describe_found(Value("a\xc2\x85"
                                 "b\xc2\x9f\xc2\xa0\x7f")),
            "string \"a\\u{85}b\\u{9f}\xc2\xa0\\u{7f}\"");
  EXPECT_EQ(describe_found(Value(Array{})), "sequence");
  EXPECT_EQ(describe_found(Value(Object{})), "map");
}

TEST(TextReader, MembersComeInTextOrder) {
  TextReader reader(R"({"b":1,"a":2,"b":3})");
  ASSERT_EQ(reader.peek(), Type::object);
  TextReader::Mapping mapping;
  ASSERT_TRUE(reader.begin_object(mapping));
  std::string keys;
  // next_key has three outcomes: an error, no key once the members are used up, or a key. After a
  // key, begin_member_value and then the value must be read before the next key is asked for.
  for (;;) {
    auto key = reader.next_key(mapping);
    ASSERT_TRUE(key.has_value());
    if (!*key) break;
    keys += std::string(**key);
    ASSERT_TRUE(reader.begin_member_value());
    ASSERT_TRUE(reader.skip_value());
  }
  EXPECT_TRUE(reader.end_object(mapping));
  EXPECT_TRUE(reader.finish());
  EXPECT_EQ(keys, "bab");
}

}  // namespace
}  // namespace quorvane::json
