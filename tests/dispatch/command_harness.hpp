#pragma once
// Commands called as the interface calls them: through the dispatcher, with
// the arguments as JSON text, waiting for the answer of an asynchronous body.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "dispatch/call_harness.hpp"
#include "json/value.hpp"
#include "main/dispatcher.hpp"
#include "platform/headless/headless_application.hpp"
#include "time_scale.hpp"

namespace quorvane::testing {

struct Answer {
  bool ok = false;
  std::string json;  // the value's JSON text, or the rejection's (a JSON string)

  json::Value parsed;  // null when the text does not parse

  const json::Value& value() const { return parsed; }
  // The rejection's text.
  std::string error() const {
    auto parsed = json::parse(json);
    return parsed && parsed->is_string() ? parsed->as_string() : json;
  }
};

inline Answer call_command(
    std::string command, std::string_view arguments,
    std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>(),
    std::chrono::seconds wait_limit = scaled(std::chrono::seconds(60))) {
  auto outcome = std::make_shared<Outcome>();
  auto parsed = json::parse(arguments);
  EXPECT_TRUE(parsed.has_value()) << arguments;
  CommandCall call{std::move(command), parsed.value_or(json::Value()), std::move(application),
                   recording_reply(outcome)};
  EXPECT_TRUE(dispatch_command(call));
  EXPECT_TRUE(outcome->wait(wait_limit)) << "no answer within " << wait_limit.count() << " s";
  std::string text = outcome->json_text();
  json::Value parsed_value = json::parse(text).value_or(json::Value());
  return {outcome->ok(), std::move(text), std::move(parsed_value)};
}

}  // namespace quorvane::testing
