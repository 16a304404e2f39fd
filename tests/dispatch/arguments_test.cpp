// Reading a call's arguments and writing its answer: probe rows bound exactly
// like the table's rows, and the real rows of the table for rejections (a
// rejected call never reaches its body).

#include <gtest/gtest.h>

#include <atomic>

#include "dispatch/call_harness.hpp"
#include "main/argument_reader.hpp"
#include "main/command_binding.hpp"
#include "main/command_table.hpp"
#include "main/dispatcher.hpp"

namespace quorvane {
namespace {

using testing::make_call;
using testing::Outcome;
using testing::rejection;
using T = ArgumentType;

// Calls are run through the argument reader and the dispatcher, and the settled JSON text is
// compared as a whole string. Small probe bodies hand their argument back, so an accepted call
// shows what the reader made of it and a refused one shows the error's wording. Probe calls go
// straight to dispatch_row with a row looked up by name, while calls to real commands go through
// dispatch_command, which finds the row itself. Either way an Outcome shared with the reply
// records the answer. This counter is raised by the bodies of `three` and `nothing` and outlives
// each test, so a test that reads it sets it to zero first.
std::atomic<int> body_runs{0};

// Returning the argument unchanged makes the settled text show the value as read: `{"count":-5}`
// settles as `-5`. The accepted range ends at 9223372036854775807; one more is refused as an
// invalid value, and `5.0` as an invalid type, although it is a whole number.
Result<std::int64_t> echo_integer(CommandContext&, std::int64_t value) {
  return value;
}
// The parameter is one byte wide and the answer is wider, so the limit under test comes from the
// parameter's type. 255 passes; 256 and -1 are refused before the body instead of wrapping to 0
// and 255.
Result<std::int64_t> echo_byte(CommandContext&, std::uint8_t value) {
  return value;
}
// An empty optional settles as `null`, which is how the cases see that an absent key and an
// explicit null both arrived as no value.
Result<std::optional<std::int64_t>> echo_optional(CommandContext&, std::optional<std::int64_t> v) {
  return v;
}
// Being optional excuses a missing or null value, not one of the wrong type: `1.0` is still
// refused. The lowest value, -2147483648, must pass.
Result<std::optional<std::int32_t>> echo_i32(CommandContext&, std::optional<std::int32_t> v) {
  return v;
}
// 4294967295 passes, while 4294967296 and -1 are refused with their own digits in the message, so
// the range is checked before any narrowing.
Result<std::optional<std::uint32_t>> echo_u32(CommandContext&, std::optional<std::uint32_t> v) {
  return v;
}
// The value is not an optional: null is accepted as a value, but a missing key is an error.
// Objects are written back with `a` before `b` even when the call gave `b` first, so expected
// texts need the written order, not the call's.
Result<json::Value> echo_value(CommandContext&, json::Value value) {
  return value;
}
// The empty text is a valid value, distinct from null, which is refused. Quotes and line ends are
// unescaped on reading and escaped again in the answer.
Result<std::string> echo_text(CommandContext&, std::string value) {
  return value;
}
// An optional argument hides a misspelt key: `is_build` is not `isBuild`, so the call succeeds
// with no value and settles as `null`. The same slip on a required key is a rejection.
Result<std::optional<bool>> echo_flag(CommandContext&, std::optional<bool> value) {
  return value;
}
// Both input forms come back as a list of numbers, so the base64 text `AQI=` settles as `[1,2]`,
// just as the list itself would.
Result<std::vector<std::uint8_t>> echo_bytes(CommandContext&, std::vector<std::uint8_t> value) {
  return value;
}
Result<std::optional<records::TextMap>> echo_map(CommandContext&,
                                                 std::optional<records::TextMap> value) {
  return value;
}
// The crop may be given as an object or as an array in field order: `[1,2,3,4]` becomes x 1, y 2,
// width 3, height 4. The answer is an object in either case.
Result<records::ImageCropParams> echo_crop(CommandContext&, records::ImageCropParams crop) {
  return crop;
}
// Three required arguments of different types show the reading order and that each value lands in
// its own parameter. The number is turned into text and the flag into yes or no, so `"a"`, 2 and
// true settle as `["a","2","yes"]`.
Result<std::vector<std::string>> three(CommandContext&, std::string first, std::int64_t second,
                                       bool third) {
  ++body_runs;
  return std::vector<std::string>{first, std::to_string(second), third ? "yes" : "no"};
}
// With no arguments to read, nothing in the payload can make this call fail: an array, null or raw
// bytes all reach the body. A successful void result settles as `null`.
Result<void> nothing(CommandContext&) {
  ++body_runs;
  return {};
}
// The body's own error must reach the caller as it is, without the wording for invalid arguments
// around it. The text is built from the context's command, so `ERR_PROBE: failing` also shows that
// the context carries the name of the called row.
Result<std::string> failing(CommandContext& context, std::string) {
  return fail("ERR_PROBE: " + std::string(context.command));
}

// Each row binds a function to its keys in parameter order, leaving out the context. The argument
// kind must fit the parameter at the same place, and that order is also the order in which
// arguments are read and the first error is found.
const std::vector<CommandRow>& probe_rows() {
  using binding::argument;
  using binding::command;
  constexpr auto sync = RunMode::synchronous;
  // The rows are built once and live until the program ends, because probe() hands out references
  // into this vector.
  static const std::vector<CommandRow> rows{
      command<&echo_integer>("echo_integer", sync, "number", argument<T::integer>("count")),
      command<&echo_byte>("echo_byte", sync, "number", argument<T::unsigned_8>("quality")),
      command<&echo_optional>("echo_optional", sync, "number",
                              argument<T::optional_integer>("limit")),
      command<&echo_i32>("echo_i32", sync, "number", argument<T::optional_i32>("status")),
      command<&echo_u32>("echo_u32", sync, "number", argument<T::optional_u32>("targetWidth")),
      command<&echo_value>("echo_value", sync, "JSON value", argument<T::json_value>("value")),
      command<&echo_text>("echo_text", sync, "text", argument<T::text>("projectName")),
      command<&echo_flag>("echo_flag", sync, "boolean", argument<T::optional_boolean>("isBuild")),
      command<&echo_bytes>("echo_bytes", sync, "list", argument<T::byte_list>("imageBytes")),
      command<&echo_map>("echo_map", sync, "map", argument<T::optional_text_map>("headersOpt")),
      command<&echo_crop>("echo_crop", sync, "ImageCropParams",
                          argument<T::image_crop_params>("crop")),
      command<&three>("three", sync, "list of texts", argument<T::text>("first"),
                      argument<T::integer>("second"), argument<T::boolean>("third")),
      command<&nothing>("nothing", sync, "null"),
      command<&failing>("failing", sync, "text", argument<T::text>("name")),
  };
  return rows;
}

// Names are compared exactly. An unknown name throws, so a misspelt probe in a case fails the test
// at once instead of being taken for a rejection by the code under test.
const CommandRow& probe(std::string_view name) {
  for (const auto& row : probe_rows()) {
    if (row.name == name) return row;
  }
  throw std::logic_error("no probe row");
}

// One call and the answer it must settle with, used for the probe rows and for the real table. The
// command and arguments are views of string literals; the expected text owns its characters
// because many are put together at run time.
struct Case {
  std::string_view command;
  std::string_view arguments;
  bool ok;
  std::string expected;  // the settled JSON text
};

// Gives the settled form of an argument error from the command, the key and the detail. The
// wording around the detail comes from the same function the main code offers, so these cases pin
// the detail, the key and the command rather than the surrounding phrase.
std::string invalid(std::string_view command, std::string_view key, std::string_view detail) {
  return rejection(invalid_arguments_text(command, key, detail));
}

// Covers each argument kind at its edges: lowest and highest values, null against a missing key,
// wrong types, and the alternative forms for bytes and crops.
TEST(ArgumentReading, ProbeRowsAnswerOrRejectAsTheirTypesSay) {
  const std::vector<Case> cases{
      {"echo_integer", R"({"count":-5})", true, "-5"},
      {"echo_integer", R"({"count":9223372036854775807})", true, "9223372036854775807"},
      {"echo_integer", R"({"count":5.0})", false,
       invalid("echo_integer", "count", "invalid type: floating point `5.0`, expected i64")},
      {"echo_integer", R"({"count":"5"})", false,
       invalid("echo_integer", "count", "invalid type: string \"5\", expected i64")},
      {"echo_integer", R"({"count":9223372036854775808})", false,
       invalid("echo_integer", "count",
               "invalid value: integer `9223372036854775808`, expected i64")},
      {"echo_integer", R"({"count":null})", false,
       invalid("echo_integer", "count", "invalid type: null, expected i64")},
      {"echo_integer", R"({})", false,
       invalid("echo_integer", "count", "command echo_integer missing required key count")},
      {"echo_byte", R"({"quality":255})", true, "255"},
      {"echo_byte", R"({"quality":256})", false,
       invalid("echo_byte", "quality", "invalid value: integer `256`, expected u8")},
      {"echo_byte", R"({"quality":-1})", false,
       invalid("echo_byte", "quality", "invalid value: integer `-1`, expected u8")},
      // Absent and null optionals read alike, as none.
      {"echo_optional", R"({})", true, "null"},
      {"echo_optional", R"({"limit":null})", true, "null"},
      {"echo_optional", R"({"limit":7,"offset":"x","appHandle":{}})", true, "7"},
      {"echo_i32", R"({"status":1.0})", false,
       invalid("echo_i32", "status", "invalid type: floating point `1.0`, expected i32")},
      {"echo_i32", R"({"status":-2147483648})", true, "-2147483648"},
      {"echo_u32", R"({"targetWidth":4294967295})", true, "4294967295"},
      {"echo_u32", R"({"targetWidth":-1})", false,
       invalid("echo_u32", "targetWidth", "invalid value: integer `-1`, expected u32")},
      {"echo_u32", R"({"targetWidth":4294967296})", false,
       invalid("echo_u32", "targetWidth", "invalid value: integer `4294967296`, expected u32")},
      // A JSON value takes null as a value, but its key must be there.
      {"echo_value", R"({"value":null})", true, "null"},
      {"echo_value", R"({"value":{"b":1,"a":[true]}})", true, R"({"a":[true],"b":1})"},
      {"echo_value", R"({})", false,
       invalid("echo_value", "value", "command echo_value missing required key value")},
      {"echo_text", R"({"projectName":""})", true, R"("")"},
      {"echo_text", R"({"projectName":"a\"b\n"})", true, R"("a\"b\n")"},
      {"echo_text", R"({"projectName":null})", false,
       invalid("echo_text", "projectName", "invalid type: null, expected a string")},
      // The snake-case spelling is another key.
      {"echo_text", R"({"project_name":"blog"})", false,
       invalid("echo_text", "projectName", "command echo_text missing required key projectName")},
      {"echo_flag", R"({"is_build":true})", true, "null"},
      {"echo_flag", R"({"isBuild":"true"})", false,
       invalid("echo_flag", "isBuild", "invalid type: string \"true\", expected a boolean")},
      {"echo_bytes", R"({"imageBytes":[]})", true, "[]"},
      {"echo_bytes", R"({"imageBytes":[0,255]})", true, "[0,255]"},
      {"echo_bytes", R"({"imageBytes":[1,256]})", false,
       invalid("echo_bytes", "imageBytes", "invalid value: integer `256`, expected u8")},
      {"echo_bytes", R"({"imageBytes":[1,2.0]})", false,
       invalid("echo_bytes", "imageBytes", "invalid type: floating point `2.0`, expected u8")},
      // Base64 text is the compact form of the same bytes.
      {"echo_bytes", R"({"imageBytes":"AQI="})", true, "[1,2]"},
      {"echo_bytes", R"({"imageBytes":""})", true, "[]"},
      // A text that is not base64 gets the reader's text for a text in place of a sequence.
      {"echo_bytes", R"({"imageBytes":"abc"})", false,
       invalid("echo_bytes", "imageBytes", "invalid type: string \"abc\", expected a sequence")},
      {"echo_bytes", R"({"imageBytes":"AQI"})", false,
       invalid("echo_bytes", "imageBytes", "invalid type: string \"AQI\", expected a sequence")},
      {"echo_bytes", R"({"imageBytes":"AQ I="})", false,
       invalid("echo_bytes", "imageBytes", "invalid type: string \"AQ I=\", expected a sequence")},
      {"echo_bytes", R"({"imageBytes":"a\"b\n"})", false,
       invalid("echo_bytes", "imageBytes",
               "invalid type: string \"a\\\"b\\n\", expected a sequence")},
      {"echo_map", R"({"headersOpt":{"a":"1"}})", true, R"({"a":"1"})"},
      {"echo_map", R"({"headersOpt":{"a":1}})", false,
       invalid("echo_map", "headersOpt", "invalid type: integer `1`, expected a string")},
      {"echo_crop", R"({"crop":[1,2,3,4]})", true, R"({"x":1,"y":2,"width":3,"height":4})"},
      {"echo_crop", R"({"crop":{"x":1,"y":2,"width":3}})", false,
       invalid("echo_crop", "crop", "missing field `height`")},
      {"three", R"({"first":"a","second":2,"third":true})", true, R"(["a","2","yes"])"},
      // Only the first bad argument in reading order is named.
      {"three", R"({"first":1,"second":"2","third":null})", false,
       invalid("three", "first", "invalid type: integer `1`, expected a string")},
      {"three", R"({"first":"a","second":"2","third":null})", false,
       invalid("three", "second", "invalid type: string \"2\", expected i64")},
      // An array instead of an object holds no keys.
      {"three", R"(["a",2,true])", false,
       invalid("three", "first", "command three missing required key first")},
      {"nothing", R"(["a",2,true])", true, "null"},
      {"nothing", R"(null)", true, "null"},
      {"failing", R"({"name":"x"})", false, rejection("ERR_PROBE: failing")},
  };
  for (const auto& c : cases) {
    // A command appears in many cases, so the arguments are part of the trace; the name alone
    // would not tell which case failed.
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.arguments));
    // The reply and the test share the outcome. A new one for each case starts its settle count at
    // zero.
    auto outcome = std::make_shared<Outcome>();
    CommandCall call = make_call(std::string(c.command), c.arguments, outcome);
    dispatch_row(probe(c.command), call);
    // The probe rows are synchronous, so the answer must be there when dispatch_row returns and no
    // wait is needed. The count also catches a call answered twice. A failure here ends the test,
    // since the checks below need an answer.
    ASSERT_EQ(outcome->settle_count(), 1);
    // The flag is checked apart from the text, because a rejection and a successful text answer
    // are both JSON texts.
    EXPECT_EQ(outcome->ok(), c.ok);
    EXPECT_EQ(outcome->json_text(), c.expected);
  }
}

// The first two arguments are good and the last is missing, so the rejection comes as late as it
// can. The count still at zero shows that the body waits until all its arguments have been read.
TEST(ArgumentReading, ARejectedCallNeverRunsItsBody) {
  // Other tests run the same bodies, so without this reset the count would depend on which tests
  // ran before.
  body_runs = 0;
  auto outcome = std::make_shared<Outcome>();
  CommandCall call = make_call("three", R"({"first":"a","second":2})", outcome);
  dispatch_row(probe("three"), call);
  EXPECT_EQ(outcome->json_text(),
            invalid("three", "third", "command three missing required key third"));
  EXPECT_EQ(body_runs, 0);
}

// A raw bytes payload has no keys, yet the call is not refused as a whole: the error arises when
// an argument is looked up in it. So `three` fails at `first`, and `nothing`, which looks nothing
// up, succeeds.
TEST(ArgumentReading, ABytesPayloadFailsTheFirstJsonArgumentOnly) {
  body_runs = 0;
  for (std::string_view name : {"three", "nothing"}) {
    auto outcome = std::make_shared<Outcome>();
    // The call is put together by hand because its payload is raw bytes, where make_call is given
    // JSON text.
    CommandCall call{std::string(name), RawBody{1, 2, 3}, testing::headless(),
                     testing::recording_reply(outcome)};
    dispatch_row(probe(name), call);
    ASSERT_EQ(outcome->settle_count(), 1);
    if (name == "three") {
      EXPECT_EQ(outcome->json_text(),
                invalid("three", "first",
                        "command three expected a value for key first but the IPC call used a "
                        "bytes payload"));
    } else {
      EXPECT_EQ(outcome->json_text(), "null");
    }
  }
  // The single run is that of `nothing`; a 2 would mean that `three` ran in spite of its
  // rejection.
  EXPECT_EQ(body_runs, 1);
}

// Real rows: each case is rejected before its body, so the bodies' work does
// not matter here.
TEST(ArgumentReading, TableRowsRejectBadArgumentsWithTheirKeys) {
  // The two crop rejections at the top spell out the full sentence instead of using invalid(), so
  // the phrase around the detail is pinned here too. Several calls hold more than one problem, or
  // a later argument is missing, and the key named shows the reading order: with projectName,
  // subdomain and limit all of the wrong type, projectName is reported. The two cases marked true
  // show the other side: complete data is accepted, and an extra key such as `appHandle` is
  // ignored.
  const std::vector<Case> cases{
      {"edit_image_api", R"({"projectName":"p","imagePath":"a.png","crop":null})", false,
       rejection("invalid args `crop` for command `edit_image_api`: invalid type: null, expected "
                 "struct ImageCropParams")},
      {"edit_image_api",
       R"({"projectName":"p","imagePath":"a.png","crop":{"x":0,"y":0,"width":1}})", false,
       rejection("invalid args `crop` for command `edit_image_api`: missing field `height`")},
      {"edit_image_api",
       R"({"projectName":"p","imagePath":"a","crop":[0,0,1,1],"resize":{"width":1,"height":1,
          "keep_aspect_ratio":true},"format":"webp","quality":256})",
       false, invalid("edit_image_api", "quality", "invalid value: integer `256`, expected u8")},
      {"get_contacts_data",
       R"({"projectName":"p","subdomain":"s","projectId":1,"formId":2,"limit":50.0})", false,
       invalid("get_contacts_data", "limit", "invalid type: floating point `50.0`, expected i64")},
      {"get_contacts_data", R"({"projectName":1,"subdomain":2,"limit":"50"})", false,
       invalid("get_contacts_data", "projectName", "invalid type: integer `1`, expected a string")},
      {"commit_deployed_db_command", R"({"name":"p","projectId":0})", false,
       invalid("commit_deployed_db_command", "subdomain",
               "command commit_deployed_db_command missing required key subdomain")},
      {"fetch_remote_text_api", R"({"url":"http://127.0.0.1/","headersOpt":{"a":5}})", false,
       invalid("fetch_remote_text_api", "headersOpt",
               "invalid type: integer `5`, expected a string")},
      {"sync_r2_alignment_api",
       R"({"projectName":"p","subDir":"media","toCopy":[],"toDelete":null})", false,
       invalid("sync_r2_alignment_api", "toDelete", "invalid type: null, expected a sequence")},
      {"get_media_files_api", R"({"name":"p","isBuild":"true"})", false,
       invalid("get_media_files_api", "isBuild",
               "invalid type: string \"true\", expected a boolean")},
      {"add_pasted_media_asset_api", R"({"projectName":"p","imageBytes":[-1],"ext":"png"})", false,
       invalid("add_pasted_media_asset_api", "imageBytes",
               "invalid value: integer `-1`, expected u8")},
      {"optimize_media_file_command",
       R"({"projectName":"p","fileName":"f","targetWidth":4294967296,"format":"webp"})", false,
       invalid("optimize_media_file_command", "targetWidth",
               "invalid value: integer `4294967296`, expected u32")},
      {"query_project_data_api",
       R"({"projectName":"p","tableName":"articles","selectColumns":null})", false,
       invalid("query_project_data_api", "selectColumns",
               "invalid type: null, expected a sequence")},
      {"get_articles_paged_with_assets_api",
       R"({"projectName":"p","articleType":1,"status":1.0,"limit":1,"offset":0})", false,
       invalid("get_articles_paged_with_assets_api", "status",
               "invalid type: floating point `1.0`, expected i32")},
      {"update_project_custom_key_api", R"({"projectName":"p","key":"k"})", false,
       invalid("update_project_custom_key_api", "value",
               "command update_project_custom_key_api missing required key value")},
      {"sync_internal_templates_to_db", R"({"templates":[{"id":"a","name":"b","html":5,
          "template_type":"c"}]})",
       false,
       invalid("sync_internal_templates_to_db", "templates",
               "invalid type: integer `5`, expected a string")},
      {"save_last_updated_state", R"({"name":"p"})", false,
       invalid("save_last_updated_state", "data",
               "command save_last_updated_state missing required key data")},
      {"save_last_updated_state", R"({"name":"p","data":null})", false,
       invalid("save_last_updated_state", "data", "invalid type: null, expected struct BlogData")},
      {"save_last_updated_state",
       R"({"name":"p","data":{"project_id":1,"site_title":"s","custom_site_data":{},
          "articles":[]},"appHandle":1})",
       true, "null"},
      {"get_last_deployed_data", R"({"name":"p"})", true, "null"},
      {"get_last_deployed_data", R"({})", false,
       invalid("get_last_deployed_data", "name",
               "command get_last_deployed_data missing required key name")},
      {"get_last_deployed_data", R"(["p"])", false,
       invalid("get_last_deployed_data", "name",
               "command get_last_deployed_data missing required key name")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.arguments));
    auto outcome = std::make_shared<Outcome>();
    CommandCall call = make_call(std::string(c.command), c.arguments, outcome);
    // True means that the name was found in the table, not that the command succeeded; a rejected
    // call returns true as well.
    ASSERT_TRUE(dispatch_command(call));
    // Unlike the probe rows, a real row's run mode is not fixed here, so the test waits for the
    // answer before reading the outcome.
    ASSERT_TRUE(outcome->wait());
    EXPECT_EQ(outcome->settle_count(), 1);
    EXPECT_EQ(outcome->ok(), c.ok);
    EXPECT_EQ(outcome->json_text(), c.expected);
  }
}

// Names must match exactly: a capital letter or a trailing space is enough to make one unknown.
// Dispatch then neither answers nor consumes the call, which leaves the caller free to handle it
// in another way.
TEST(Dispatch, UnknownNamesAreGivenBackUntouched) {
  for (std::string_view name : {"Get_last_deployed_data", "get_last_deployed_data ", "nope"}) {
    auto outcome = std::make_shared<Outcome>();
    CommandCall call = make_call(std::string(name), R"({"name":"p"})", outcome);
    EXPECT_FALSE(dispatch_command(call));
    // The command must still hold its text after the failed lookup, since the caller needs it for
    // the error message.
    EXPECT_EQ(call.command, name);
    // An unanswered reply is what allows the caller to send its own error below.
    EXPECT_FALSE(call.reply.answered());
    EXPECT_EQ(outcome->settle_count(), 0);
    EXPECT_EQ(command_not_found_text(name), "Command " + std::string(name) + " not found");
    // The test now acts as the caller and settles the call through the reply it got back. For
    // `nope` the rejection reads `Command nope not found`.
    call.reply.send_error(json::Value(command_not_found_text(name)));
    EXPECT_EQ(outcome->json_text(), rejection("Command " + std::string(name) + " not found"));
  }
}

}  // namespace
}  // namespace quorvane
