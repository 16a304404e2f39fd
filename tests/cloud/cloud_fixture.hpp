#pragma once
// A temporary installation for the Cloudflare commands: its own XDG folders,
// the recording fake npx first on PATH (answering per command from a table),
// an empty login-token cache, and helpers to call commands and read the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dispatch/command_harness.hpp"
#include "cloud/login_token.hpp"
#include "config/helpers.hpp"
#include "fakes/fake_npx_log.hpp"
#include "json/value.hpp"
#include "records/config.hpp"
#include "store/temp_home.hpp"

namespace quorvane::testing {

// One answer of the fake npx: the first whose `match` items occur in argv, in order.
struct FakeAnswer {
  std::vector<std::string> match{};
  std::string stdout_text{};
  std::string stderr_text{};
  int exit = 0;
};

class CloudTest : public ::testing::Test {
 protected:
  TempHome home;

  void SetUp() override {
    cloud::clear_wrangler_token_cache();
    log_path_ = home.root() / "npx.log";
    const char* path = std::getenv("PATH");
    home.env().set("PATH", std::string(QUORVANE_SOURCE_DIR) +
                               "/tests/fakes/fake_npx:" + (path ? path : "/usr/bin:/bin"));
    home.env().set("FAKE_NPX_LOG", log_path_.string());
    home.env().set("FAKE_NPX_RESPONSES", std::nullopt);
    home.env().set("FAKE_NPX_EXIT", std::nullopt);
    home.env().set("FAKE_NPX_STDOUT", std::nullopt);
    home.env().set("FAKE_NPX_STDERR", std::nullopt);
    home.env().set("CLOUDFLARE_ACCOUNT_ID", std::nullopt);
  }
  void TearDown() override { cloud::clear_wrangler_token_cache(); }

  // The fake npx answers from `answers`; a call matching none prints nothing and exits 0.
  void answer(const std::vector<FakeAnswer>& answers) {
    json::Array entries;
    for (const auto& a : answers) {
      json::Array match(a.match.begin(), a.match.end());
      json::Object entry;
      entry["match"] = std::move(match);
      entry["stdout"] = a.stdout_text;
      entry["stderr"] = a.stderr_text;
      entry["exit"] = a.exit;
      entries.emplace_back(std::move(entry));
    }
    auto file = home.root() / ("answers-" + std::to_string(answer_files_++) + ".json");
    std::ofstream(file) << json::write(json::Value(std::move(entries)));
    home.env().set("FAKE_NPX_RESPONSES", file.string());
  }

  std::vector<fakes::FakeNpxCall> calls() const {
    auto read = fakes::read_fake_npx_log(log_path_);
    EXPECT_TRUE(read) << read.error();
    return read.value_or(std::vector<fakes::FakeNpxCall>{});
  }
  void forget_calls() {
    std::error_code ignored;
    std::filesystem::remove(log_path_, ignored);
  }

  // config.json: the default record with the members of the JSON object `members`.
  void write_config(std::string_view members) {
    auto config = json::parse(records::config_to_json(records::default_config())).value();
    const json::Value overlay = json::parse(members).value();
    for (const auto& [name, value] : overlay.as_object()) {
      config.as_object()[name] = value;
    }
    write_file(home.roaming() / "config.json", json::write(config));
  }
  void select_account(const std::string& account) {
    write_config(R"({"selected_account_id":")" + account + R"("})");
  }
  std::string system_config() const { return read_file(home.roaming() / "config.json"); }

  static Answer call(const std::string& command, std::string_view arguments = "{}") {
    return call_command(command, arguments);
  }

 private:
  std::filesystem::path log_path_;
  int answer_files_ = 0;
};

inline std::vector<std::string> argv_of(const fakes::FakeNpxCall& call) {
  return call.argv;
}

}  // namespace quorvane::testing
