/*
 * Prepares each test so that file asset commands run for real while the runs of `npx` are only
 * recorded. SetUp creates the project "fixture", redirects PATH and clears the fake's settings; a
 * test then picks the storage, makes a source file and calls upload(), list() or remove(). Results
 * are read back from three places: the command's answer, the project's database, and the log the
 * fake writes. The helpers share project id 42 as their default, so what one stores the next one
 * finds.
 */
#pragma once
// A temporary installation with one project, the recording `npx` first on
// PATH, and helpers to make source files and read what the fake recorded.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/command_harness.hpp"
#include "config/config.hpp"
#include "json/value.hpp"
#include "storage/project_schema.hpp"
#include "store/store_fixture.hpp"

namespace quorvane::testing {

class FileAssetTest : public StoreTest {
 protected:
  void SetUp() override {
    project_db_connection.emplace(make_project("fixture"));
    const char* path = std::getenv("PATH");
    // The fake's folder comes first so that it is found before an installed `npx`; the rest of
    // PATH stays for the tools the fake itself needs.
    home.env().set("PATH", fake_npx_folder().string() + ":" + (path ? path : "/usr/bin:/bin"));
    home.env().set("FAKE_NPX_LOG", npx_log().string());
    // Values inherited from the surrounding environment would change how the fake answers, so each
    // test starts without them.
    for (const char* name : {"FAKE_NPX_EXIT", "FAKE_NPX_STDOUT", "FAKE_NPX_STDERR",
                             "FAKE_NPX_RESPONSES", "FAKE_NPX_STDOUT_FILE"}) {
      home.env().set(name, std::nullopt);
    }
  }

  static std::filesystem::path fake_npx_folder() {
    return std::filesystem::path(QUORVANE_SOURCE_DIR) / "tests/fakes/fake_npx";
  }
  std::filesystem::path npx_log() const { return home.root() / "npx.log"; }
  // Without an account this is "build_fixture" directly under the local folder; with "acc1" it is
  // "acc1/build_fixture".
  std::filesystem::path build_folder(const std::string& account = "") const {
    return (account.empty() ? home.local() : home.local() / account) / "build_fixture";
  }

  // A file in the application folder, where the commands may read it.
  std::filesystem::path source_file(const std::string& name, const std::string& content) {
    auto path = home.roaming() / "incoming" / name;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is complete on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // config.json with a selected account and that account's bucket.
  void select_account(const std::string& account, const std::string& bucket) {
    // The values are pasted in unescaped, so they must not contain quotes or backslashes.
    std::ofstream(home.roaming() / "config.json")
        << R"({"access_token":"","selected_account_id":")" << account << R"(","r2_bucket_names":{")"
        << account << R"(":")" << bucket << R"("}})";
  }
  // The project again, in the selected account's folder.
  void make_account_project(const std::string& account) {
    // Call select_account() first. `project_db_connection` is not reopened here and stays on the
    // database that SetUp opened.
    std::filesystem::create_directories(home.roaming() / account / "blog_fixture");
    ASSERT_TRUE(storage::initialize_project_database("fixture"));
  }
  void store_in_r2() {
    ASSERT_TRUE(config::save_project_storage_config("fixture", "r2_custom", "kv"));
  }

  // One record per run of the fake `npx`.
  std::vector<json::Value> npx_runs() const {
    // A missing log reads as no runs. A line that does not parse becomes a null value, so the
    // number of runs stays right.
    std::vector<json::Value> runs;
    std::ifstream in(npx_log());
    for (std::string line; std::getline(in, line);) {
      runs.push_back(json::parse(line).value_or(json::Value()));
    }
    return runs;
  }
  static std::vector<std::string> argv_of(const json::Value& run) {
    std::vector<std::string> argv;
    for (const auto& item : run.find("argv")->as_array()) argv.push_back(item.as_string());
    return argv;
  }

  // `path_json` is raw JSON: "null", a quoted "dialog", or a path passed through quoted().
  Answer upload(const std::string& path_json, std::shared_ptr<HeadlessApplication> application =
                                                  std::make_shared<HeadlessApplication>()) {
    return call_command(
        "upload_file_asset_to_r2_api",
        R"({"projectName":"fixture","projectId":42,"srcPathOpt":)" + path_json + "}",
        std::move(application));
  }
  static std::string quoted(const std::filesystem::path& path) {
    std::string out;
    json::append_string(out, path.string());
    return out;
  }
  Answer list(const std::string& category_json = "null", std::int64_t project_id = 42) {
    return call_command("get_file_assets_api", R"({"projectName":"fixture","projectId":)" +
                                                   std::to_string(project_id) + R"(,"category":)" +
                                                   category_json + "}");
  }
  // The arguments are escaped one by one, so that backslashes and slashes in the refused cases
  // reach the command unchanged.
  Answer remove(const std::string& hash, const std::string& extension, const std::string& category,
                const std::string& project_name = "fixture") {
    std::string arguments = R"({"projectName":)";
    json::append_string(arguments, project_name);
    arguments += R"(,"projectId":42,"fileHash":)";
    json::append_string(arguments, hash);
    arguments += R"(,"extension":)";
    json::append_string(arguments, extension);
    arguments += R"(,"category":)";
    json::append_string(arguments, category);
    arguments += "}";
    return call_command("delete_file_asset_api", arguments);
  }

  // Optional because the database can be opened only in SetUp, once the temporary home exists.
  std::optional<storage::Connection> project_db_connection;
  storage::Connection& project_connection() { return *project_db_connection; }
};

}  // namespace quorvane::testing
