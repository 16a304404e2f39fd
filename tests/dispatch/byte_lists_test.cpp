// Byte-list arguments as the intake reads them: a list of numbers or a base64
// text becomes bytes while the text is read, and a list beyond its command's
// limit is refused at the first byte too many, before the rest of the text is
// read. Held as JSON values, such a list took over a hundred bytes a byte and
// minutes to read before its command refused it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/utils/commands.hpp"
#include "articles/media_import.hpp"
#include "dispatch/call_harness.hpp"
#include "main/argument_reader.hpp"
#include "main/call_arguments.hpp"
#include "main/call_intake.hpp"
#include "main/command_table.hpp"
#include "main/dispatcher.hpp"
#include "support/base64.hpp"

namespace quorvane {
namespace {

using testing::Outcome;
using testing::rejection;
using Bytes = std::vector<std::uint8_t>;

std::span<const ArgumentSpec> arguments_of(std::string_view command) {
  return find_command(command)->arguments;
}

// `count` elements of a list of numbers, each the digit 7, with no brackets.
std::string sevens(std::size_t count) {
  std::string list;
  list.reserve(count * 2);
  for (std::size_t index = 0; index < count; ++index) list += index == 0 ? "7" : ",7";
  return list;
}

// Each form of the argument, read by the intake's reader: bytes when it holds
// bytes, else the JSON value the argument reader words its error from; the
// text's other members and malformed text as json::parse reads them.
TEST(ByteListReading, EachFormOfTheArgumentIsReadAsBytesOrLeftAsItsValue) {
  const struct {
    std::string text;
    std::optional<Bytes> bytes;    // read as bytes under "contents"
    std::string contents_as_json;  // else the member as JSON text ("" when absent)
  } cases[] = {
      {R"({"path":"p","contents":[1,2,255]})", Bytes{1, 2, 255}, ""},
      {R"({"contents":[],"path":"p"})", Bytes{}, ""},
      {R"({"path":"p","contents":"AQL/"})", Bytes{1, 2, 255}, ""},
      {R"({"path":"p","contents":""})", Bytes{}, ""},
      // Not bytes: left whole for the argument reader, in the order written.
      {R"({"contents":[1,256,3]})", std::nullopt, "[1,256,3]"},
      {R"({"contents":[1,"a",3]})", std::nullopt, R"([1,"a",3])"},
      {R"({"contents":[1.0]})", std::nullopt, "[1.0]"},
      {R"({"contents":[-1]})", std::nullopt, "[-1]"},
      {R"({"contents":"not base64!"})", std::nullopt, R"("not base64!")"},
      {R"({"contents":null})", std::nullopt, "null"},
      // A key given twice keeps its last value, in whichever form.
      {R"({"contents":[1],"contents":[2]})", Bytes{2}, ""},
      {R"({"contents":[1],"contents":null})", std::nullopt, "null"},
      {R"({"contents":null,"contents":"AQ=="})", Bytes{1}, ""},
  };
  for (const auto& c : cases) {
    auto read = read_call_arguments(c.text, arguments_of("write_binary_file_command"));
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    const json::Value* member = read->value.find("contents");
    if (c.bytes) {
      ASSERT_EQ(read->bytes.size(), 1u) << c.text;
      EXPECT_EQ(read->bytes[0].first, "contents");
      EXPECT_EQ(read->bytes[0].second, *c.bytes) << c.text;
      EXPECT_EQ(member, nullptr) << c.text;
    } else {
      EXPECT_TRUE(read->bytes.empty()) << c.text;
      ASSERT_NE(member, nullptr) << c.text;
      EXPECT_EQ(json::write(*member), c.contents_as_json) << c.text;
    }
    const json::Value* path = read->value.find("path");
    EXPECT_EQ(path != nullptr, c.text.find("\"path\"") != std::string::npos) << c.text;
  }
  for (std::string_view malformed :
       {R"({"contents":[1,2})", R"({"contents":[1,2]} x)", R"({"contents":[1,)", R"({"contents")",
        R"({"contents":[1,2],})", "[1,2", ""}) {
    auto read = read_call_arguments(malformed, arguments_of("write_binary_file_command"));
    ASSERT_FALSE(read) << malformed;
    EXPECT_EQ(read.error(), json::parse(malformed).error()) << malformed;
  }
}

// A command whose arguments hold bytes answers its limit's refusal as soon as
// the reader passes the limit: the text after that byte is never read (here it
// is not even JSON), and the command is never reached.
TEST(ByteListReading, AListBeyondItsCommandsLimitIsRefusedAtTheFirstByteTooMany) {
  const std::string past_file_limit = sevens(api::utils::largest_binary_file + 1);
  const std::string past_paste_limit = sevens(articles::largest_pasted_image + 1);
  const struct {
    std::string command;
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {"write_binary_file_command", R"({"path":"p","contents":[)" + past_file_limit + ",x",
       api::utils::binary_file_too_large_text()},
      {"write_binary_file_command",
       R"({"path":"p","contents":")" +
           base64_encode(std::string(api::utils::largest_binary_file + 1, 'b')) + "\"}",
       api::utils::binary_file_too_large_text()},
      {"add_pasted_media_asset_api",
       R"({"projectName":"site","ext":"png","imageBytes":[)" + past_paste_limit + ",x",
       articles::pasted_image_too_large_text()},
      {"add_pasted_media_asset_api",
       R"({"projectName":"site","ext":"png","imageBytes":")" +
           std::string((articles::largest_pasted_image / 3 + 1) * 4, 'A') + "\"}",
       articles::pasted_image_too_large_text()},
  };
  for (const auto& c : cases) {
    auto outcome = std::make_shared<Outcome>();
    bool dispatched = false;
    take_call(IncomingCall{.command = c.command,
                           .arguments_json = c.arguments,
                           .application = nullptr,
                           .settle =
                               [outcome](bool ok, std::string text) {
                                 outcome->settle(ok, std::move(text));
                               }},
              [&](CommandCall&) { return dispatched = true; });
    ASSERT_TRUE(outcome->wait(std::chrono::seconds(120))) << c.command;
    EXPECT_FALSE(outcome->ok());
    EXPECT_FALSE(dispatched) << c.command;
    EXPECT_EQ(outcome->json_text(), rejection(c.refusal)) << outcome->json_text().substr(0, 200);
  }
}

// Bytes at the limit reach the command as bytes, in both forms, through the
// intake and the argument reader the table's rows use.
TEST(ByteListReading, BytesAtTheLimitReachTheCommand) {
  const std::size_t limit = api::utils::largest_binary_file;
  const std::string bytes(limit, '\x07');
  const std::string prefix = R"({"path":"p","contents":)";
  for (const std::string& arguments :
       {prefix + "[" + sevens(limit) + "]}", prefix + "\"" + base64_encode(bytes) + "\"}"}) {
    auto outcome = std::make_shared<Outcome>();
    std::optional<Bytes> received;
    take_call(
        IncomingCall{
            .command = "write_binary_file_command",
            .arguments_json = arguments,
            .settle = [outcome](bool ok,
                                std::string text) { outcome->settle(ok, std::move(text)); }},
        [&](CommandCall& call) {
          auto path = read_argument<ArgumentType::text>(call, call.command, "path");
          EXPECT_EQ(path.value_or(""), "p");
          auto contents = read_argument<ArgumentType::byte_list>(call, call.command, "contents");
          if (contents) received = std::move(*contents);
          return false;
        });
    ASSERT_TRUE(outcome->wait(std::chrono::seconds(120)));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->size(), limit);
    EXPECT_EQ(std::string(received->begin(), received->end()), bytes);
  }
}

}  // namespace
}  // namespace quorvane
