#pragma once
// The media tools' temporary installation (account "acc" with subdomain "sub",
// project "site") with the recording fake npx's log and a few helpers for the
// publishing and transfer commands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_npx_log.hpp"
#include "json/value.hpp"
#include "media_tools/media_tools_fixture.hpp"
#include "records/records.hpp"

namespace quorvane::testing {

// A command's arguments as a JSON object text, built member by member.
class Arguments {
 public:
  Arguments& text(std::string_view key, std::string_view value) {
    member(key);
    json::append_string(body_, value);
    return *this;
  }
  Arguments& texts(std::string_view key, const std::vector<std::string>& values) {
    member(key);
    body_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) body_ += ',';
      json::append_string(body_, values[i]);
    }
    body_ += ']';
    return *this;
  }
  std::string json() const { return "{" + body_ + "}"; }

 private:
  void member(std::string_view key) {
    if (!body_.empty()) body_ += ',';
    json::append_string(body_, key);
    body_ += ':';
  }
  std::string body_;
};

class DeployTest : public MediaToolsTest {
 protected:
  DeployTest() { home.env().set("FAKE_NPX_LOG", npx_log().string()); }

  fs::path npx_log() const { return home.root() / "npx.log"; }
  fs::path build_folder() const { return home.local() / account / "build_site"; }

  std::vector<fakes::FakeNpxCall> npx_calls() const {
    auto calls = fakes::read_fake_npx_log(npx_log());
    EXPECT_TRUE(calls) << calls.error();
    return calls.value_or(std::vector<fakes::FakeNpxCall>{});
  }

  // The "r2-sync-progress" events in the order sent.
  std::vector<records::R2SyncProgress> progress_events() const {
    std::vector<records::R2SyncProgress> events;
    for (const auto& sent : application->events()) {
      if (sent.event != "r2-sync-progress") continue;
      auto progress = records::from_text<records::R2SyncProgress>(sent.payload_json);
      EXPECT_TRUE(progress) << sent.payload_json;
      if (progress) events.push_back(*progress);
    }
    return events;
  }
};

}  // namespace quorvane::testing
